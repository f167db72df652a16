// The spam blocker's checks of a message's envelope sender, recipients and
// header lines.
#include "spam/checks/header_checks.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/email.h"
#include "message/email_report_detection.h"
#include "foundation/text/word_set.h"
#include "message/word_table.h"
#include "spam/known_header_names.h"
#include "spam/spam_check.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

// Whether a header line begins with name (which holds its colon).
bool HeaderLineIs(const char* line, std::string_view name, bool exactCase)
{
    // Callers pass GetHeaderLine's result straight in, so a null line must simply not match.
    if (!line)
        return false;
    return exactCase ? std::strncmp(line, name.data(), name.size()) == 0
                     : AsciiStartsWithNoCase(std::string_view(line), name);
}

bool HasHeaderLine(CEmail& email, std::string_view name, bool exactCase)
{
    for (int32_t i = 0; i < email.GetHeaderCount(); ++i)
        if (HeaderLineIs(email.GetHeaderLine(i), name, exactCase))
            return true;
    return false;
}

// Whether a "Mailing-List:" line (any case) has a value.
bool HasMailingListValue(CEmail& email)
{
    constexpr std::string_view kName = "Mailing-List:";
    for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
        const char* line = email.GetHeaderLine(i);
        if (!HeaderLineIs(line, kName, false))
            continue;
        // A line of nothing but whitespace does not count, and the search goes on to the next
        // "Mailing-List:" line.
        for (const char* at = line + kName.size(); *at; ++at)
            if (*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n')
                return true;
    }
    return false;
}

// Whether a To or Cc domain occurs in recipient or in senderDomain.
bool RecipientMatchesToCc(CEmail& email, const char* recipient, const char* senderDomain)
{
    // The first pass goes through To, the second through Cc.
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t count = pass == 0 ? email.toField.GetCount() : email.ccField.GetCount();
        for (int32_t i = 0; i < count; ++i) {
            const CEmailAddress* address = pass == 0 ? email.toField.Get(i) : email.ccField.Get(i);
            const char* domain = address ? address->GetDomain() : nullptr;
            if (!domain || !*domain)
                continue;
            // The To or Cc domain may lie anywhere in the longer text: "example.com" is found in a
            // recipient at "mail.example.com", but not the other way round.
            if ((recipient && StrFindNoCaseSz(recipient, domain)) ||
                (senderDomain && StrFindNoCaseSz(senderDomain, domain)))
                return true;
        }
    }
    return false;
}


// A word made of header text: control bytes left out.
std::string HeaderWord(std::string_view text)
{
    std::string word;
    // The cast keeps bytes from 128 up; where char is signed they would be negative and be dropped
    // as control bytes.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127)
            word += c;
    return word;
}

// The Message-ID word of a malformed value, or null for a sound one.
const char* BadMessageIdWord(const char* line)
{
    // Skips the 11 bytes of "Message-ID:". The caller must have checked that the line begins with
    // it.
    const char* value = line + 11;
    while (*value == ' ' || *value == '\t')
        ++value;
    const std::string_view text(value);
    // The '>' must be the very last byte of the line; even a blank after it makes the value
    // malformed.
    const bool bracketed = !text.empty() && text.front() == '<' && std::string_view(line).ends_with('>');
    if (!bracketed)
        return "xtwgxbadmsgid1";
    const size_t at = text.find('@');
    if (at == std::string_view::npos)
        return "xtwgxbadmsgid1";
    return at >= 2 && text.size() - at - 1 >= 4 ? nullptr : "xtwgxbadmsgid2";
}

// Adds "hdrm" + the name for a missing or empty header, and for a present
// Content-Location "_hhdr" + its name.
void AddMissingHeaderToken(CEmail& email, std::string_view name, CSpamContext& context)
{
    // The name comes with its colon, which the lookup uses and the word leaves out: a missing
    // "Subject:" counts "hdrmSubject".
    const std::string bare(name.substr(0, name.size() - 1));
    const char* value = email.FirstFieldValue(std::string(name).c_str(), static_cast<int32_t>(name.size()));
    const bool present = value && *value;
    if (!present)
        context.GetWords().Increment(("hdrm" + bare).c_str(), 1);
    else if (name == "Content-Location:")
        context.GetWords().Increment(("_hhdr" + bare).c_str(), 1);
}

}  // namespace

void CheckSenderBlank(SpamHitRecord& hit, int32_t action, CEmail& email, const char* senderAddress,
                      CSpamContext& context)
{
    if (action == kSpamActionNone || (senderAddress && *senderAddress))
        return;
    // Automatic answers and delivery reports are normally sent with an empty envelope sender, so a
    // blank one says nothing about them.
    if (IsOutOfOffice(email) || IsNDR(email, kNDRSubject))
        return;
    context.AddHit(hit, action, "xtwgxsenderblank", "the sender email address is blank", nullptr);
}

void CheckRecipientsDisplayed(SpamHitRecord& hit, CEmail& email, CSpamContext& context)
{
    for (int32_t i = 0; i < email.toField.GetCount(); ++i) {
        const CEmailAddress* to = email.toField.Get(i);
        const char* address = to ? to->GetAddress() : nullptr;
        const char* name = to ? to->GetDisplayName() : nullptr;
        // A display name holding '@' does not count, since it may just repeat the address. The
        // first recipient with a real name settles the check.
        if (address && *address && name && *name && !std::strchr(name, '@')) {
            context.AddHit(hit, kSpamActionWeight, "xtwgxrecipientsdisplayed", nullptr, nullptr);
            return;
        }
    }
}

void CheckRecipientsNoMatch(SpamHitRecord& hit, CEmail& email, CSpamContext& context)
{
    const CEmailAddress* sender = email.envelope.GetSender();
    const char* senderDomain = sender ? sender->GetDomain() : nullptr;
    bool noMatch = true;
    // Stops at the first envelope recipient that matches, so one match clears the whole message. A
    // blank sender leaves senderDomain null and only the recipient is compared.
    for (int32_t i = 0; i < email.envelope.GetRecipientCount() && noMatch; ++i)
        noMatch = !RecipientMatchesToCc(email, email.envelope.GetRecipient(i), senderDomain);
    // noMatch is still true when there were no recipients to compare, hence the test of their
    // count. List mail is excused because its To usually names the list and not the recipient.
    if (email.envelope.GetRecipientCount() > 0 && email.toField.GetCount() > 0 && noMatch && !HasMailingListValue(email))
        context.AddHit(hit, kSpamActionWeight, "xtwgxrecipientsnomatch", "Rcpt:To/CCc don't match", nullptr);
}

void CheckReferencesWithoutMailer(SpamHitRecord& hit, int32_t action, CEmail& email, CSpamContext& context)
{
    if (action == kSpamActionNone || !HasHeaderLine(email, "References:", true))
        return;
    // Replies carry "References:" as a matter of course, so they are let off even without a mailer
    // line.
    if (HasHeaderLine(email, "X-Mailer:", false) || HasHeaderLine(email, "User-Agent:", false) || IsReply(email))
        return;
    context.AddHit(hit, action, "xtwgxsusheader", "Ref and no mailer", nullptr);
}

void CheckRepeatContentType(SpamHitRecord& hit, CEmail& email, CSpamContext& context)
{
    int count = 0;
    bool typeParameter = false;
    for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
        const char* line = email.GetHeaderLine(i);
        if (!HeaderLineIs(line, "Content-Type:", true))
            continue;
        ++count;
        typeParameter = typeParameter || std::strstr(line, "type=");
    }
    // One line is enough when it holds "type=", as in a multipart/related header with a type
    // parameter; otherwise it takes two.
    if (count > 1 || typeParameter)
        context.AddHit(hit, kSpamActionWeight, "xtwgxrepeatheader", "a repeat content type was found", nullptr);
}

void CheckDaylight(SpamHitRecord& hit, CEmail& email, CSpamContext& context)
{
    const int64_t date = email.GetDate(false);
    // A negative date is taken as none, and the check is left out.
    if (date < 0)
        return;
    const time_t seconds = static_cast<time_t>(date);
    struct tm local {};
    // The hour is that of the time zone this process runs in, not the sender's.
    if (!localtime_r(&seconds, &local))
        return;
    // Both ends are included, so this covers 07:00 to 19:59.
    if (local.tm_hour >= 7 && local.tm_hour <= 19)
        context.AddHit(hit, kSpamActionWeight, "xtwgxdaylight", nullptr, nullptr);
}

void CheckMissingContentPart(SpamHitRecord& hit, CEmail& email, CSpamContext& context)
{
    if (email.contentType.GetKind() != kMimeMultipart || !email.contentType.IsAlternative())
        return;
    CMimePart* first = email.GetFirstPart(0);
    if (!first)
        return;
    CMimePart* second = email.GetNextPart(first, 0);
    // Sound when exactly one of the first two parts is HTML, in either order. A single part, or
    // two of the same sort, gives the hit; later parts are not looked at.
    if (second && second->contentType.IsHTML() != first->contentType.IsHTML())
        return;
    context.AddHit(hit, kSpamActionWeight, "xtwgxcontmissingpart", "a content part was missing", nullptr);
}

// Does two things with the X-Mailer value: counts its first word in the message word table, and
// runs the whole value past mailerList when there is one. The word is counted without a list too.
void CheckMailer(SpamHitRecord& hit, CEmail& email, CSpamCheck* mailerList, bool weightMode,
                 CSpamContext& context)
{
    const char* header = email.FirstFieldValue("X-Mailer:", 9);
    if (!header)
        return;
    while (*header == ' ' || *header == '\t')
        ++header;
    if (!*header)
        return;
    std::string name(header, strnlen(header, 50));
    // Digits become '_' so that versions of one mailer share a word: "Foo2.1/x" and "Foo3.4/x"
    // both end as "Foo_._" once cut at the '/'.
    for (char& c : name)
        if (c == ';' || (c >= '0' && c <= '9'))
            c = '_';
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    name = name.substr(0, name.find_first_of(" :/\\"));
    if (!name.empty())
        context.GetWords().Increment(name.c_str(), 1);
    if (!mailerList)
        return;
    CStr reason;
    // The list sees the header value itself, neither cut to 50 bytes nor with its digits replaced.
    const int result = mailerList->Evaluate(header, &reason, nullptr, nullptr);
    if (result > 0)
        context.AddHit(hit, weightMode ? kSpamActionWeight : SpamActionFromCheckResult(result), "xtwgxmailer",
                       reason.data, nullptr);
}

// Goes through the header lines once, counting words, noting unknown names and asking headerList
// about each line. Only after the loop are hits recorded: first the list's, then the one for
// unknown or repeated headers. The words for missing headers come last.
void CheckHeaders(SpamHitRecord& hit, CEmail& email, CSpamCheck* headerList, int32_t headersusAction,
                  bool weightMode, CSpamContext& context)
{
    CWordTable& words = context.GetWords();
    int contentTypeLines = 0;
    int highest = 0;
    std::string unknownLine;
    bool unknown = false;
    std::string matchedLine;
    std::string listReason;
    for (int32_t i = 0; i < email.GetHeaderCount(); ++i) {
        const char* line = email.GetHeaderLine(i);
        if (!line)
            continue;
        if (HeaderLineIs(line, "Message-ID:", false)) {
            if (const char* word = BadMessageIdWord(line))
                words.Increment(word, 1);
            // A Message-ID line is tested for its form only; it reaches neither the known names
            // nor headerList.
            continue;
        }
        // The colon must lie within the first 48 bytes. Otherwise name stays empty, no word is
        // counted, and the line is handled as an unknown header.
        const std::string_view head(line, strnlen(line, 48));
        const size_t colon = head.find(':');
        const std::string name = colon == std::string_view::npos ? std::string() : HeaderWord(head.substr(0, colon + 1));
        // Counts any spelling of the name, whereas CheckRepeatContentType wants the exact case.
        if (AsciiEqualNoCase(std::string_view(name), "Content-Type:"))
            ++contentTypeLines;
        if (!name.empty() && KnownHeaderNames().Contains(name.c_str())) {
            if (name == "User-Agent:") {
                std::string agent;
                // Runs the remaining characters together without version numbers or punctuation:
                // "Foo/1.5 (X11; Linux)" becomes "FooXLinux".
                for (const char* at = line + name.size(); *at; ++at)
                    if (!std::strchr(" \r\n\t;:_./\\\"'()-[]0123456789", *at))
                        agent += *at;
                if (!agent.empty())
                    words.Increment(agent.c_str(), 1);
            }
        } else if (!HeaderLineIs(line, "id ", false) && !HeaderLineIs(line, "from ", false)) {
            // The colon is replaced, not removed, so an unknown "Foo:" is counted as "Foo_".
            std::string word = name;
            for (char& c : word)
                if (c == ';' || c == ':' || c == ',')
                    c = '_';
            if (!word.empty())
                words.Increment(word.c_str(), 1);
            // Each unknown line replaces the one before, so the hit below names the last. The
            // separate flag is needed because the line itself may be empty.
            unknownLine = line;
            unknown = true;
        }
        if (!headerList)
            continue;
        CStr reason;
        const int result = headerList->Evaluate(line, &reason, nullptr, nullptr);
        if (result > 0) {
            matchedLine = line;
            listReason = reason.data ? reason.data : "";
        }
        // An allowed line replaces whatever earlier lines gave and ends the loop, so the headers
        // after it add no words and are not tested for unknown names.
        if (result == kSpamCheckAllowed) {
            highest = result;
            break;
        }
        highest = std::max(highest, result);
        // Ends the loop once SpamShouldApply finds that the list's strongest action no longer
        // applies over the result already reached.
        if (highest > 0 && !SpamShouldApply(headerList->GetStrongestAction(), static_cast<uint32_t>(highest)))
            break;
    }

    if (highest > 0) {
        // Falls back to the general text when the list gave no reason.
        const bool plain = listReason.empty() || matchedLine.empty();
        context.AddHit(hit, weightMode ? kSpamActionWeight : SpamActionFromCheckResult(highest), "xtwgxheader",
                       plain ? "header is forbidden" : listReason.c_str(), matchedLine.c_str());
    }

    if (context.ShouldApply(headersusAction) && (contentTypeLines > 1 || unknown)) {
        // An unknown header takes precedence; repeated Content-Type lines are reported only when
        // there is none.
        if (unknown) {
            bool changed = false;
            const size_t colon = unknownLine.find(':');
            // A name outside "X-" shares one general word. An "X-" header is recorded under its
            // own name, at most 63 bytes and without the colon: "X-Foo: bar" gives "X-Foo". One
            // without a colon has no name to use and gets a word of its own.
            if (!AsciiStartsWithNoCase(std::string_view(unknownLine), "X-"))
                changed = context.AddHit(hit, headersusAction, "xtwgxbadheader", "bad/invalid header", nullptr);
            else if (colon != std::string::npos)
                changed = context.AddHit(hit, headersusAction,
                                         HeaderWord(std::string_view(unknownLine).substr(0, std::min<size_t>(colon, 63))).c_str(),
                                         "header is forbidden", unknownLine.c_str());
            else
                changed = context.AddHit(hit, headersusAction, "xtwgxbadxhdr", "bad/invalid header", nullptr);
            if (changed) {
                // Copies the data out first, so that ReplaceReason is not handed text from the
                // context it is changing.
                const std::string data(context.GetReasonData().View());
                context.ReplaceReason(("suspicious header '" + unknownLine + "' detected").c_str(), data.c_str());
            }
        } else {
            context.AddHit(hit, headersusAction, "xtwgxbadheader", "suspicious header detected", nullptr);
        }
    }

    // Looks the headers up by name, so it does not depend on how far the loop above came, nor on
    // any action.
    for (const std::string_view name : {"Content-Location:", "Subject:", "To:", "Content-Type:"})
        AddMissingHeaderToken(email, name, context);
}
