// The spam blocker's checks of a message's subject.
#include "spam/checks/subject_checks.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/email_address.h"
#include "message/word_table.h"
#include "spam/checks/text_char_sets.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool IsSubjectBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

bool IsAsciiUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Replaces every occurrence of pattern in subject, ignoring case; the count.
int ReplaceSubjectNoCase(CStr& subject, std::string_view pattern, const char* replacement)
{
    // The search function gets no length, so pattern must be followed by a zero byte; the literals
    // and strings passed here are.
    return subject.ReplaceAllSz(static_cast<int32_t>(pattern.size()), pattern.data(), replacement,
                                StrFindNoCaseSz);
}

// The reply and forward prefixes that normalising gives one form.
struct SubjectPrefixForm {
    std::string_view prefix;
    const char* form;
};
// Applied in this order, anywhere in the subject. The two-blank form comes before the one-blank
// form it contains, and "fwd:" before "fw: ", so that "Fwd: Hi" becomes "Fw: Hi" and then "Fw:Hi".
constexpr SubjectPrefixForm kSubjectPrefixForms[] = {
    {"re:  ", "Re:"}, {"re: ", "Re:"}, {"fwd:", "Fw:"}, {"fw: ", "Fw:"}};

// The prefixes the shape words look past.
constexpr std::string_view kShapeSkippedPrefixes[] = {"re:", "fwd:", "fw:", "aw:"};

// Whether the word at text[at] is a capital word: an upper-case letter, then
// upper-case letters or separators other than blanks and "-&_", ended by a
// blank.
bool IsCapitalWord(std::string_view text, size_t at)
{
    if (!IsAsciiUpper(text[at]))
        return false;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (IsSubjectBlank(c))
            return true;
        if (IsAsciiUpper(c))
            continue;
        if (!kSpamSeparators.Has(c) || c == '-' || c == '&' || c == '_')
            return false;
    }
    // The text ended before a blank, so a last word does not count: "BUY now" begins with a
    // capital word, "now BUY" holds none.
    return false;
}

// The three signs left out here count as the start of a word, which IsCapitalWord then refuses;
// "-BUY now" is therefore passed over up to its blank.
bool IsShapeSkipped(char c)
{
    return kSpamSeparators.Has(c) && c != '-' && c != '&' && c != '_';
}

}  // namespace

// Works on a copy for the blanks and the trimming, then edits subject itself through successive
// replacements, each of which sees the result of the one before.
int NormaliseSubject(const CEmailAddress& recipient, CStr& subject)
{
    if (subject.length <= 0 || !subject.data)
        return 0;
    std::string text(subject.data, static_cast<size_t>(subject.length));
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    const auto trim = [&text](std::string_view chars) {
        const size_t first = text.find_first_not_of(chars);
        if (first == std::string::npos) {
            text.clear();
            return;
        }
        text = text.substr(first, text.find_last_not_of(chars) - first + 1);
    };
    // Punctuation goes first, so blanks it uncovers are trimmed too: "Hello !!" becomes "Hello "
    // and then "Hello". Punctuation behind a trailing blank stays, as in "Hello! ", which ends as
    // "Hello!".
    trim("?!.,");
    trim(" ");
    subject.Set(static_cast<int32_t>(text.size()), text.data());

    int replaced = 0;
    const char* address = recipient.GetAddress();
    if (address && *address && subject.length > 0) {
        const std::string localPart(recipient.GetLocalPart());
        const char* domain = recipient.GetDomain();
        if (ReplaceSubjectNoCase(subject, address, "<email>") > 0 ||
            (!localPart.empty() && ReplaceSubjectNoCase(subject, localPart, "<userpart>") > 0) ||
            (domain && *domain && ReplaceSubjectNoCase(subject, domain, "<domain>") > 0))
            replaced = 1;
    }
    for (const SubjectPrefixForm& form : kSubjectPrefixForms)
        ReplaceSubjectNoCase(subject, form.prefix, form.form);
    // Digits are masked only after the address replacements, since an address or local part with
    // digits in it would no longer match.
    for (int32_t i = 0; i < subject.length; ++i)
        if (subject.data[i] >= '0' && subject.data[i] <= '9')
            subject.data[i] = 'N';
    const std::string_view normalised(subject.data ? subject.data : "", static_cast<size_t>(subject.length));
    const size_t lastBlank = normalised.rfind(' ');
    // The cut is at the last blank, not at a fixed width: with that blank at position 70, the
    // result is 70 bytes and the three dots. A long subject with no blank past 49 stays whole.
    if (lastBlank != std::string_view::npos && lastBlank > 49) {
        subject.Set(static_cast<int32_t>(lastBlank), subject.data);
        subject.AppendSz("...");
    }
    return replaced;
}

void CheckSubjectSpaces(SpamHitRecord& hit, int32_t action, int32_t runLength, const char* subject,
                        CSpamContext& context)
{
    if (action == kSpamActionNone || runLength <= 1 || !subject)
        return;
    for (const char* at = subject; *at;) {
        int32_t run = 0;
        // The closing zero is no blank, so the count cannot run past the end of the subject.
        while (run < runLength && IsSubjectBlank(at[run]))
            ++run;
        if (run == runLength) {
            context.AddHitValue(hit, action, "xtwgxsubjspaces",
                                "the subject line contained a sequence of whitespaces", runLength);
            return;
        }
        // The run stopped at the closing zero; stepping over it below would read past the subject.
        if (!at[run])
            return;
        // The byte at[run] is known not to be blank, so the next run can start only after it.
        at += run + 1;
    }
}

void CheckSubjectNonAlpha(SpamHitRecord& hit, int32_t action, int32_t runLength, const char* subject,
                          CSpamContext& context)
{
    if (action == kSpamActionNone || runLength < 2 || !subject)
        return;
    if (std::strncmp(subject, "=?iso", 5) == 0)
        subject += 5;
    int32_t run = 0;
    for (const char* at = subject; *at; ++at) {
        const char c = *at;
        // Tabs and bytes above 127, accented letters among them, are not plain and lengthen a run.
        const bool plain = kSpamLettersDigits.Has(c) || c == ' ' || c == '!' || c == '.' || c == '?';
        // With runLength 3, "$$!$$$" counts 1, 2, 0, 1, 2, 3 and is recorded at its last byte.
        run = plain ? 0 : run + 1;
        if (run == runLength) {
            context.AddHitValue(hit, action, "xtwgxsubjnonalpha",
                                "subject line contained a sequence of non alphanumeric characters", runLength);
            return;
        }
    }
}

void CheckSubjectPunctuation(SpamHitRecord& hit, int32_t action, const char* subject, CSpamContext& context)
{
    // An empty subject must stop here, or its zero punctuation marks would equal its zero length
    // and count as all punctuation.
    if (action == kSpamActionNone || !subject || !*subject)
        return;
    const std::string_view text(subject);
    size_t punctuation = 0;
    size_t blanks = 0;
    for (const char c : text) {
        punctuation += kSpamPunctuation.Has(c);
        blanks += c == ' ';
    }
    if (punctuation == text.size()) {
        context.AddHit(hit, action, "xtwgxsubjpunct", "The subject was entirely punctuation marks", nullptr);
        context.GetWords().Increment("xtwgxsubjpunct", 1);
    } else if (static_cast<double>(punctuation - blanks) > 0.75 * static_cast<double>(text.size())) {
        // Blanks are part of the punctuation set, so the difference cannot drop below zero.
        // "$$$$$$$ a" has 9 bytes, 8 marks and 1 blank: 7 exceeds 6.75, so it counts as mainly
        // punctuation.
        context.GetWords().Increment("xtwgxsubjpuncty", 1);
        context.AddHit(hit, action, "xtwgxsubjpunct", "The subject was mainly punctuation marks", nullptr);
    }
}

void AddSubjectShapeTokens(const char* subject, CSpamContext& context)
{
    if (!subject)
        return;
    std::string_view text(subject);
    // Goes round until a full pass removes nothing, so stacked prefixes such as "Fw:Re:" go
    // whatever their order.
    for (bool skipped = true; skipped;) {
        skipped = false;
        for (const std::string_view prefix : kShapeSkippedPrefixes) {
            if (AsciiStartsWithNoCase(text, prefix)) {
                text.remove_prefix(prefix.size());
                skipped = true;
            }
        }
    }
    while (!text.empty() && IsSubjectBlank(text.front()))
        text.remove_prefix(1);
    if (text.empty())
        return;
    CWordTable& words = context.GetWords();

    if (!kSpamLettersDigits.Has(text.front())) {
        char word[24];
        // The sign is kept when the byte widens, so one above 127 prints eight hex digits: 0x92
        // gives "^_0xffffff92", which still fits the buffer.
        std::snprintf(word, sizeof word, "^_0x%2x",
                      static_cast<unsigned>(static_cast<int>(static_cast<signed char>(text.front()))));
        words.Increment(word, 1);
    }
    if (text.front() >= '0' && text.front() <= '9') {
        // "50 % off" counts as a percentage start and "50 apples" as a number start. A text of
        // digits alone leaves at as npos, which fails both size tests and counts as a number.
        size_t at = text.find_first_not_of("0123456789");
        while (at < text.size() && IsSubjectBlank(text[at]))
            ++at;
        words.Increment(at < text.size() && text[at] == '%' ? "xtwgxsubjpcstart" : "xtwgxsubjnumstart", 1);
    }
    if (text.find('%') != std::string_view::npos)
        words.Increment("xtwgxsubjpc", 1);
    if (text.find_first_of("0123456789") != std::string_view::npos)
        words.Increment("xtwgxsubjnum", 1);
    if (text.find('$') != std::string_view::npos)
        words.Increment("xtwgxsubjusd", 1);
    if (text.find('!') != std::string_view::npos)
        words.Increment("xtwgxsubjexc", 1);
    if (text.find('?') != std::string_view::npos)
        words.Increment("xtwgxsubjq", 1);

    // Looks for the first capital word, skipping from a refused word to the next blank, so
    // "sale,NOW today" has none. Without one the function ends here and the share of capitals is
    // not weighed.
    size_t at = 0;
    for (;;) {
        while (at < text.size() && IsShapeSkipped(text[at]))
            ++at;
        if (at >= text.size())
            return;
        if (IsCapitalWord(text, at))
            break;
        while (at < text.size() && !IsSubjectBlank(text[at]))
            ++at;
    }
    words.Increment("xtwgxsubjcapword", 1);
    size_t capitals = 0;
    size_t kept = 0;
    for (const char c : text) {
        if (kSpamSeparators.Has(c))
            continue;
        ++kept;
        capitals += IsAsciiUpper(c);
    }
    // Digits count among the kept bytes: "BUY NOW 50" has 6 capitals in 8, or 0.75, and fails.
    // Exactly 9 in 10 fails too.
    if (kept > 0 && static_cast<double>(capitals) / static_cast<double>(kept) > 0.9)
        words.Increment("xtwgxsubjcapall", 1);
}
