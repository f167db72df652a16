// The spam blocker's checks of the patterns of a subject or message text.
#include "spam/checks/text_pattern_checks.h"

#include "foundation/rules/regexp.h"
#include "foundation/text/ascii_case.h"
#include "message/word_table.h"
#include "spam/checks/text_char_sets.h"
#include "spam/spam_context.h"
#include "spam/spam_result.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The separators that break up a gappy word, as a set of the expressions.
#define QUARN_GAP "[-/\\\\ _\\.:;\\+={}^\\*!\n]"

const char* const kCallPhoneExpression = "[Cc]all [a-zA-Z \t]+[0-9\\-]\\-[0-9]+";
const char* const kGappyExpressions[4] = {
    QUARN_GAP "[a-zA-Z]" QUARN_GAP "[a-zA-Z]" QUARN_GAP "[a-zA-Z]" QUARN_GAP "([a-zA-Z]" QUARN_GAP ")+",
    QUARN_GAP "[a-zA-Z]+[={}*!<>|][a-zA-Z]+([={}*!<>|][a-zA-Z]+)+" QUARN_GAP,
    " [a-zA-Z0-9]+[~#^|][a-zA-Z0-9]+ ",
    QUARN_GAP "[a-zA-Z] [ \\-_\\.:;={}!] [a-zA-Z] [ \\-_\\.:;={}!] [a-zA-Z]( [ \\-_\\.:;={}!] [a-zA-Z])+" QUARN_GAP,
};
const char* const kNumericalExpression = "[a-zA-Z]+[013][a-zA-Z][a-zA-Z013]" QUARN_GAP;

#undef QUARN_GAP

namespace {

constexpr size_t kMatchCopyLimit = 128;

// Short gappy words that are common abbreviations, not spam.
constexpr std::string_view kGappyAbbreviations[] = {"usa",  "vsop", "xxxx", "asap",   "aub",  "svp",
                                                    "uzsm", "rsvp", "unicef", "nyad", "tatu", "uk"};

// Whether a word of 6 to 29 bytes, of which consonants are no vowel or
// digit, is a hash buster's: at least 84 in 100 of its bytes consonants,
// and no "sdf" in it.
bool IsJunkWord(std::string_view word, size_t consonants)
{
    return word.size() >= 6 && word.size() <= 29 && consonants * 100 / word.size() >= 84 &&
           word.find("sdf") == std::string_view::npos;
}

// The first match of pattern in text[start, length), or kSpamNotFound; end
// gets its end.
int32_t FindTextPattern(CRegExp& expression, const char* text, int32_t start, int32_t length, int32_t* end)
{
    const int offset = expression.Exec(text, start, length);
    if (offset < 0 || !expression.groupEnd[0])
        return kSpamNotFound;
    *end = static_cast<int32_t>(expression.groupEnd[0] - text);
    return offset;
}

// Whether the call-phone expression matches: a match begins at "Call " or
// "call ", so the search starts at the first of them.
bool FindCallPhone(CRegExp& callPhone, const char* text, int32_t length)
{
    const std::string_view view(text, static_cast<size_t>(length));
    for (size_t at = view.find("all "); at != std::string_view::npos; at = view.find("all ", at + 1))
        if (at > 0 && (view[at - 1] == 'C' || view[at - 1] == 'c'))
            return callPhone.Exec(text, static_cast<int32_t>(at - 1), length) >= 0;
    return false;
}

// The first match of the numerical expression, or kSpamNotFound. Its letters
// run up to a 0, 1 or 3 that a letter follows, so a match lies in the
// letters before such a digit and the three bytes after it: the expression
// is tried only there, on the earliest such digit first.
int32_t FindNumericalText(CRegExp& numerical, const char* text, int32_t length, int32_t* end)
{
    for (int32_t digit = 1; digit + 1 < length; ++digit) {
        const char c = text[digit];
        if ((c != '0' && c != '1' && c != '3') || !kSpamLetters.Has(text[digit - 1]) ||
            !kSpamLetters.Has(text[digit + 1]))
            continue;
        int32_t run = digit - 1;
        while (run > 0 && kSpamLetters.Has(text[run - 1]))
            --run;
        const int32_t offset = FindTextPattern(numerical, text, run, std::min(length, digit + 4), end);
        if (offset >= 0)
            return offset;
    }
    return kSpamNotFound;
}

// The byte sets the gappy forms begin with.
constexpr CSpamCharSet kGappyGaps("-/\\ _.:;+={}^*!\n");
constexpr CSpamCharSet kGappyJoins("={}*!<>|");
constexpr CSpamCharSet kGappyMarks("~#^|");
constexpr CSpamCharSet kGappySpaced(" -_.:;={}!");

// Whether a match of gappy form number (1-4) can begin at text[at]: what the
// form needs first. The text ends with a 0 byte, which no test accepts.
bool GappyCanBegin(int number, const char* text)
{
    switch (number) {
    case 1:
        return kGappyGaps.Has(text[0]) && kSpamLetters.Has(text[1]) && kGappyGaps.Has(text[2]) && kSpamLetters.Has(text[3]) &&
               kGappyGaps.Has(text[4]);
    case 2: {
        if (!kGappyGaps.Has(text[0]) || !kSpamLetters.Has(text[1]))
            return false;
        const char* at = text + 2;
        while (kSpamLetters.Has(*at))
            ++at;
        return kGappyJoins.Has(*at);
    }
    case 3: {
        if (text[0] != ' ' || !kSpamLettersDigits.Has(text[1]))
            return false;
        const char* at = text + 2;
        while (kSpamLettersDigits.Has(*at))
            ++at;
        return kGappyMarks.Has(*at);
    }
    default:
        return kGappyGaps.Has(text[0]) && kSpamLetters.Has(text[1]) && text[2] == ' ' &&
               kGappySpaced.Has(text[3]) && text[4] == ' ';
    }
}

// The first match of gappy form number at or after start, or kSpamNotFound:
// the expression runs from the first place where the form can begin. Every
// form begins with a gap before a letter or digit, at one of the places
// listed in gaps (ascending).
int32_t FindGappyText(CRegExp& expression, int number, const char* text, int32_t start, int32_t length,
                      const std::vector<int32_t>& gaps, int32_t* end)
{
    for (auto at = std::lower_bound(gaps.begin(), gaps.end(), start); at != gaps.end(); ++at)
        if (GappyCanBegin(number, text + *at))
            return FindTextPattern(expression, text, *at, length, end);
    return kSpamNotFound;
}

// The gappy copy with look-alike characters read as letters.
char GappyLetter(char c)
{
    switch (c) {
    case '1':
    case '!':
        return 'i';
    case '{':
    case '}':
    case '[':
    case ']':
        return ' ';
    case '|':
        return 'l';
    case '@':
    case '&':
        return 'a';
    case '3':
    case '\xa3':
        return 'e';
    default:
        return c;
    }
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

void AddGappyWord(CWordTable& words, std::string_view word)
{
    word = TrimBlanks(word);
    if (!word.empty())
        words.Increment(std::string(word).c_str(), 1);
}

// Adds the words of one gappy match (copy holds at most 128 bytes of it)
// and records token + number when it is a short word of letters.
void RecordGappyMatch(SpamHitRecord& hit, int32_t action, const std::string& copy, const std::string& token,
                      int number, CSpamContext& context)
{
    context.ReplaceReason("g-a-p-p-y text was found", copy.c_str());
    std::string buffer = copy;
    for (char& c : buffer)
        c = GappyLetter(c);
    std::string word;
    for (const char c : buffer)
        if (!kSpamGappyRemoved.Has(c))
            word += c;
    CWordTable& words = context.GetWords();
    if (!word.empty())
        words.Increment(word.c_str(), 1);

    bool letters = !word.empty();
    for (const char c : word)
        letters = letters && kSpamLetters.Has(c);
    bool common = false;
    for (const std::string_view abbreviation : kGappyAbbreviations)
        common = common || AsciiEqualNoCase(word, abbreviation);
    if (copy.size() < 20 && letters && !common)
        context.AddHit(hit, action, (token + std::to_string(number)).c_str(), nullptr, nullptr);

    // The word, its end byte and the rest of the read-as-letters copy, walked
    // once: even positions make the first word, odd ones are written back
    // over the buffer's start.
    buffer.replace(0, word.size(), word);
    if (word.size() < buffer.size())
        buffer[word.size()] = '\0';
    std::string first;
    for (size_t i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (c == ';' || c == ':' || c == ',' || c == '\0')
            continue;
        if (i % 2 == 0)
            first += c;
        else
            buffer[first.size()] = c;
    }
    AddGappyWord(words, first);
    AddGappyWord(words, std::string_view(buffer).substr(0, first.size()));
}

}  // namespace

void CheckHashBuster(SpamHitRecord& hit, int32_t action, const char* token, CStr& text, CSpamContext& context)
{
    if (action == kSpamActionNone || !token || text.length <= 0 || !text.data)
        return;
    // Compiled once for each thread that checks mail, as the expressions below.
    thread_local CRegExp callPhone;
    if ((callPhone.pattern.length > 0 || callPhone.Compile(kCallPhoneExpression)) &&
        FindCallPhone(callPhone, text.data, text.length))
        context.GetWords().Increment("xtwgxcallphone", 2);

    char* const data = text.data;
    const int32_t length = text.length;
    int32_t runStart = -1;
    int32_t runEnd = -1;
    int junkWords = 0;
    for (int32_t at = 0;;) {
        while (at < length && kSpamSeparators.Has(data[at]))
            ++at;
        const int32_t wordStart = at;
        size_t consonants = 0;
        while (at < length && !kSpamSeparators.Has(data[at]))
            consonants += !kSpamVowelsDigits.Has(data[at++]);
        if (at >= length)
            return;  // the last word, and a run still open, are not weighed
        if (IsJunkWord(std::string_view(data + wordStart, static_cast<size_t>(at - wordStart)), consonants)) {
            if (junkWords++ == 0)
                runStart = wordStart;
            runEnd = at;
            continue;
        }
        if (junkWords >= 3) {
            const std::string run(data + runStart,
                                  std::min<size_t>(kMatchCopyLimit, static_cast<size_t>(runEnd - runStart)));
            context.GetWords().Increment(token, 6);
            context.AddHit(hit, action, token, "hash buster text was found", run.c_str());
            std::memset(data + runStart, ' ', static_cast<size_t>(runEnd - runStart));
        }
        junkWords = 0;
    }
}

void CheckGappyText(SpamHitRecord& hit, int32_t action, const char* text, const char* token,
                    CSpamContext& context)
{
    if (action == kSpamActionNone || !text || !*text || !token)
        return;
    // The expressions look neither behind their match nor at the text's
    // start, so a search's answer holds for every later start up to the
    // match it found, and "none" holds for every later start: each
    // expression passes over the text about once, however many rounds.
    thread_local CRegExp gappyExpressions[4];
    thread_local bool gappyCompiled = false;
    if (!gappyCompiled) {
        for (int k = 0; k < 4; ++k)
            gappyExpressions[k].Compile(kGappyExpressions[k]);
        gappyCompiled = true;
    }
    struct GappySearch {
        CRegExp* expression = nullptr;
        int32_t offset = 0;  // of the match found last, -1 for none left
        int32_t end = 0;
        bool searched = false;
    };
    GappySearch searches[4];
    for (int k = 0; k < 4; ++k)
        searches[k].expression = &gappyExpressions[k];
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    std::vector<int32_t> gaps;
    for (int32_t at = 0; at + 1 < length; ++at)
        if (kGappyGaps.Has(text[at]) && kSpamLettersDigits.Has(text[at + 1]))
            gaps.push_back(at);
    for (int32_t start = 0; start < length;) {
        int number = 0;
        GappySearch* found = nullptr;
        for (int k = 0; k < 4 && !found; ++k) {
            GappySearch& search = searches[k];
            if (!search.searched || (search.offset >= 0 && search.offset < start)) {
                search.offset = FindGappyText(*search.expression, k + 1, text, start, length, gaps, &search.end);
                search.searched = true;
            }
            if (search.offset >= 0) {
                found = &search;
                number = k + 1;
            }
        }
        if (!found)
            return;
        const std::string copy(text + found->offset,
                               std::min<size_t>(kMatchCopyLimit, static_cast<size_t>(found->end - found->offset)));
        RecordGappyMatch(hit, action, copy, token, number, context);
        start = std::max(found->end, found->offset + 1);
    }
}

void CheckNumericalText(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (action == kSpamActionNone || !text || !*text)
        return;
    thread_local CRegExp numerical;
    if (numerical.pattern.length == 0 && !numerical.Compile(kNumericalExpression))
        return;
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    int32_t end = 0;
    const int32_t offset = FindNumericalText(numerical, text, length, &end);
    if (offset < 0)
        return;
    const std::string match(text + offset, std::min<size_t>(kMatchCopyLimit, static_cast<size_t>(end - offset)));
    context.AddHit(hit, action, "xtwgxsubjnumerical", "numerical text found", match.c_str());
}
