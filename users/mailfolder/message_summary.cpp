/*
 * Answers search criteria for one message at a time. SetMessage supplies the message, then Matches
 * picks a test by the criterion's code character. Header fields and body text are worked out on
 * first need and kept until the next SetMessage, so several criteria on the same message share
 * that work; flags, size and UID are asked from the folder each time. Body tests are the costly
 * ones, since they may load the whole message through the folder.
 */
#include "users/mailfolder/message_summary.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/ascii_case.h"
#include "foundation/time/date_parse.h"
#include "foundation/codecs/quoted_printable.h"
#include "foundation/text/search.h"
#include "message/email.h"
#include "users/mailfolder/mail_folder_store.h"
#include "users/mailfolder/mailfolder_result.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Whether text holds wanted, ASCII case folded; an empty wanted text is in
// every text, as a search for "" matches every message.
bool Holds(std::string_view text, const std::string& wanted)
{
    return wanted.empty() || FindNoCaseFrom(text, wanted) != std::string_view::npos;
}

// The terminating NUL is no blank, so a value made only of blanks comes out as an empty string,
// which callers test for.
const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    return text;
}

// Reads one UID and leaves end just after it, so "12:20" gives 12 with end at the colon. On
// failure neither out nor end is changed.
bool ParseUid(const char* text, const char** end, uint32_t largest, uint32_t& out)
{
    if (*text == '*') {
        out = largest;
        *end = text + 1;
        return true;
    }
    char* stop = nullptr;
    unsigned long value = std::strtoul(text, &stop, 10);
    if (stop == text)
        return false;
    out = static_cast<uint32_t>(value);
    *end = stop;
    return true;
}

// Undoes the transfer encoding. Only base64 and quoted-printable change the bytes; other values,
// or no encoding at all, return them as they are. The name is compared as a prefix, so text after
// it does no harm.
std::string DecodeBody(const char* data, size_t length, const char* encoding)
{
    std::string text(data, length);
    if (!encoding)
        return text;
    encoding = SkipBlanks(encoding);
    if (AsciiStartsWithNoCase(encoding, "base64")) {
        char* decoded = nullptr;
        int32_t size = Base64Decode(text.c_str(), &decoded);
        std::string result(decoded ? decoded : "", decoded ? static_cast<size_t>(size) : 0);
        // The decoder hands over a C allocation, so it is released with free once the bytes are
        // copied.
        std::free(decoded);
        return result;
    }
    if (AsciiStartsWithNoCase(encoding, "quoted-printable")) {
        // Decoding works in place on a terminated buffer. The added NUL is not counted in the
        // length passed, and the resize to the decoded size drops it again.
        text.push_back(0);
        int32_t size = QPDecode(static_cast<int32_t>(length), text.data(), 0);
        text.resize(static_cast<size_t>(size));
    }
    return text;
}

}  // namespace

// The cached headers and body belong to the previous message and must go. The number is looked up
// in the folder when a criterion is tested, so it must still mean the same message then.
void CMessageSummary::SetMessage(CMailFolderStore* owner, int32_t number, std::unique_ptr<CMessageCacheEntry> first)
{
    folder = owner;
    seq = number;
    entry = std::move(first);
    headers.reset();
    body.reset();
}

// Without an entry the result is an empty buffer and not null, so callers can loop over it
// unchecked. The fields point into entryText, which must stay unchanged as long as they are used.
CTextBuffer* CMessageSummary::Headers()
{
    if (!headers) {
        if (entry)
            headers = entry->ParseHeaders(entryText);
        else
            headers = std::make_unique<CTextBuffer>();
    }
    return headers.get();
}

// The name must include its colon, or "To" would also match a field such as "Topic:". The first
// matching field wins, and the pointer returned is good only until the next SetMessage.
const char* CMessageSummary::FieldValue(const char* name)
{
    CTextBuffer* fields = Headers();
    size_t length = strlen(name);
    for (int32_t i = 0; i < fields->count; ++i) {
        const char* field = fields->items[i];
        if (field && strncasecmp(field, name, length) == 0)
            return SkipBlanks(field + length);
    }
    return nullptr;
}

int CMessageSummary::HeaderContains(const char* name, const std::string& text)
{
    std::string wanted = name ? name : "";
    if (wanted.empty())
        return 0;
    // The caller may leave out the colon: "X-Spam" becomes "X-Spam:", which keeps "X-Spam-Level:"
    // from matching.
    if (wanted.back() != ':')
        wanted += ':';
    const char* value = FieldValue(wanted.c_str());
    return value && *value && Holds(value, text) ? 1 : 0;
}

// Asks the replaceable clock and not the system time directly, so a message without a date gets
// whatever time SetClock's function reports.
int64_t CMessageSummary::GetSentDate()
{
    const char* value = FieldValue("Date:");
    if (!value || !*value)
        return clock(nullptr);
    return ParseDateString(value);
}

const std::string& CMessageSummary::Body()
{
    if (body)
        return *body;
    // Set before any work is done, so each early return below leaves an empty body that counts as
    // known and is not worked out again.
    body.emplace();
    const char* type = FieldValue("Content-Type:");
    if (!type || !*type || !entry)
        return *body;
    // Compared as prefixes, so parameters such as a charset may follow the type.
    if (!AsciiStartsWithNoCase(type, "text/plain") && !AsciiStartsWithNoCase(type, "text/html")) {
        std::unique_ptr<CEmail> email =
            folder->Messages().LoadEmail(messageStore, namePrefix.c_str(), folder->Index().GetMessageRef(seq),
                                         entry.get(), "text/");
        if (!email)
            return *body;
        std::unique_ptr<CStr> text = email->GetBodyText(
            kMimeTextPlain | kMimeHTML | kMimeMultipart | kMimeTextUTF8 | kMimeTextLatin1, 0x7FFFFFFF, 0, 0x7FFFFFFF, 1);
        if (text && text->data)
            body->assign(text->data, static_cast<size_t>(text->length));
        return *body;
    }
    // A text message: the rest of the first entry after its header block.
    CStr whole;
    entry->GetText(whole);
    const char* blank = FindHeaderEnd(whole.data, whole.length);
    if (!blank)
        return *body;
    // Past the blank line: CR LF CR LF, else the CR LF or LF LF at the end.
    const bool crlf = whole.data + whole.length - blank >= 4 && std::memcmp(blank, "\r\n\r\n", 4) == 0;
    // In "A: b\r\n\r\nHi" the blank line is found at offset 4 and the body starts at 8; in "A:
    // b\n\nHi" it starts at 6. The length check above keeps the comparison inside the text.
    const char* start = blank + (crlf ? 4 : 2);
    *body = DecodeBody(start, static_cast<size_t>(whole.data + whole.length - start),
                       FieldValue("Content-Transfer-Encoding:"));
    return *body;
}

// An empty body fails even for an empty search text, which Holds alone would accept.
int CMessageSummary::BodyContains(const std::string& text)
{
    const std::string& bodyText = Body();
    return !bodyText.empty() && Holds(bodyText, text) ? 1 : 0;
}

// Needs a folder, which Matches checks before calling.
bool CMessageSummary::UidMatches(const std::string& text)
{
    uint32_t uid = folder->Index().GetMessageRef(seq);
    uint32_t largest = text.find('*') != std::string::npos ? folder->Index().GetMaxUID() : 0;
    const char* at = text.c_str();
    uint32_t low = 0;
    // Passing at both as the text and as the place for the end is fine, because the text pointer
    // is handed over by value.
    if (!ParseUid(at, &at, largest, low))
        return false;
    if (*at != ':')
        return uid == low;
    uint32_t high = 0;
    if (!ParseUid(at + 1, &at, largest, high))
        return false;
    // The ends may come in either order: "20:10" covers 10 to 20, and "*:5" with a largest UID of
    // 40 covers 5 to 40.
    if (low > high)
        std::swap(low, high);
    return low <= uid && uid <= high;
}

int CMessageSummary::Matches(const SSearchCriterion& c)
{
    int flags = folder ? folder->Flags().GetFlags(seq) : 0;
    // A negative answer is not a flag byte, and its bits would pass for flags: -3 & kMessageSeen
    // is 1. It is treated as no flags set.
    if (flags < 0)
        flags = 0;
    int64_t size = folder ? folder->Flags().GetSize(seq) : 0;
    int64_t received = entry ? entry->time : 0;
    auto flag = [flags](int bit) { return (flags & bit) != 0; };
    switch (c.code) {
    case '*': return 1;
    case '2': return HeaderContains("To:", c.text);
    case '4': return HeaderContains("From:", c.text);
    case 'C': return HeaderContains("Cc:", c.text);
    case '-': return HeaderContains("Bcc:", c.text);
    case 'S': return HeaderContains("Subject:", c.text);
    case 'H': return HeaderContains(c.text.c_str(), c.second);
    // Whole fields are searched, names included, so "subject" matches a message that merely has a
    // Subject field. Headers come first because a hit there spares working out the body.
    case 'T': {
        CTextBuffer* fields = Headers();
        for (int32_t i = 0; i < fields->count; ++i)
            if (fields->items[i] && Holds(fields->items[i], c.text))
                return 1;
        return BodyContains(c.text);
    }
    case 'B': return BodyContains(c.text);
    case '<': return size < c.number;
    case '>': return c.number < size;
    // Strict, like ']' below: a message received exactly at number matches neither.
    case '[': return received < c.number;
    // Division by 86400 seconds gives the UTC day number: 999999999 and 1000000000 both fall on
    // day 11574, and the next day begins at 1000080000.
    case '@': return static_cast<uint16_t>(received / 86400) == static_cast<uint16_t>(c.number / 86400);
    case ']': return c.number < received;
    case '{': return GetSentDate() < c.number;
    case '=': return GetSentDate() / 86400 == c.number / 86400;
    case '}': return c.number < GetSentDate();
    case 'U': return folder && UidMatches(c.text);
    case 'K': return 0;
    case 'k': return 1;
    case 'A': return flag(kMessageAnswered);
    case 'a': return !flag(kMessageAnswered);
    case 'D': return flag(kMessageDeleted);
    case 'd': return !flag(kMessageDeleted);
    case 'G': return flag(kMessageDraft);
    case 'g': return !flag(kMessageDraft);
    case 'F': return flag(kMessageFlagged);
    case 'f': return !flag(kMessageFlagged);
    case 'N': return flag(kMessageRecent) && !flag(kMessageSeen);
    case 'O': return !flag(kMessageRecent);
    case 'R': return flag(kMessageRecent);
    case 'E': return flag(kMessageSeen);
    case 'e': return !flag(kMessageSeen);
    default: return 1;
    }
}
