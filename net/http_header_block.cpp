/*
 * Finds the end of a request or response header block in bytes that arrive piecemeal, then cuts a
 * private copy of it into a start line and fields. Feed remembers how far it has looked and, at
 * the blank line, passes the block to Finish and Split; Parse does the same for text that is
 * already whole. The lookups read the copy through offsets that Split recorded, so they mean
 * something only after a complete result. The body framing answers are built on those lookups and
 * are strict about repeated or conflicting fields. Reset must come before the next block.
 */
#include "net/http_header_block.h"

#include "foundation/text/string_trim.h"
#include "foundation/text/ascii_case.h"

#include <cstring>
#include <strings.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A field name holds visible characters other than the separators that
// would let two readers disagree about where it ends.
bool IsNameChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':' && c != '(' && c != ')' && c != '"' && c != ',' &&
           c != ';' && c != '<' && c != '>' && c != '@' && c != '[' && c != ']' && c != '\\' &&
           c != '/' && c != '?' && c != '=' && c != '{' && c != '}';
}

// Lets callers ask for "Host" or "Host:" alike, since the stored names have no colon.
std::string_view WithoutColon(std::string_view name)
{
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return name;
}

// Calls each(token) for every comma-separated token of value, parameters
// after ';' cut off; stops when each returns false.
template <class Each>
void ForEachToken(std::string_view value, Each each)
{
    // "gzip;q=1, chunked" yields "gzip" and then "chunked". An empty value still yields one empty
    // token.
    while (true) {
        size_t comma = value.find(',');
        std::string_view token = value.substr(0, comma);
        token = TrimmedView(token.substr(0, token.find(';')), kTrimSpaceTab);
        if (!each(token))
            return;
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

void CHTTPHeaderBlock::Reset()
{
    scanned = 0;
    lineStart = 0;
    blockStart = 0;
    blockLength = 0;
    leadingBlankLines = 0;
    complete = 0;
    text.clear();
    startLineLength = 0;
    fields.clear();
}

// The offsets kept between calls count from the start of data, so each call must pass the same
// bytes again with any new ones appended, not just the new ones.
int CHTTPHeaderBlock::Feed(const char* data, int32_t length)
{
    if (complete)
        return kHeaderComplete;
    while (scanned < length) {
        const void* found = std::memchr(data + scanned, '\n', length - scanned);
        if (!found) {
            scanned = length;
            break;
        }
        int32_t lineFeed = static_cast<int32_t>(static_cast<const char*>(found) - data);
        // The line limit counts a carriage return but not the line feed; the block limit below
        // counts both.
        if (lineFeed - lineStart > maxLine)
            return kHeaderLineTooLong;
        if (lineFeed + 1 - blockStart > maxBlock)
            return kHeaderBlockTooLong;
        scanned = lineFeed + 1;
        int32_t lineLength = lineFeed - lineStart;
        if (lineLength > 0 && data[lineFeed - 1] == '\r')
            --lineLength;
        if (lineLength == 0) {
            // An empty line ends the block only if some line came before it.
            if (lineStart != blockStart) {
                Finish(data, scanned);
                return Split();
            }
            // Blank lines before the start line are skipped, a few of them.
            if (++leadingBlankLines > kMaxLeadingBlankLines)
                return kHeaderMalformed;
            // Moving the block start keeps skipped blank lines out of both the block limit and the
            // copied text.
            blockStart = scanned;
        }
        lineStart = scanned;
    }
    // The unfinished last line is measured too, so input without any line feed cannot grow past
    // the limits.
    if (scanned - lineStart > maxLine)
        return kHeaderLineTooLong;
    if (scanned - blockStart > maxBlock)
        return kHeaderBlockTooLong;
    return kHeaderIncomplete;
}

int CHTTPHeaderBlock::Parse(const char* data, int32_t length)
{
    Reset();
    int result = Feed(data, length);
    // Incomplete here means that the text ran out before a blank line, which is accepted as the
    // end. If nothing but blank lines came, there is no block to split and the result stays
    // incomplete.
    if (result != kHeaderIncomplete || scanned == blockStart)
        return result;
    Finish(data, length);
    // Split writes a zero just behind each line's content, so the last line needs a byte there as
    // well.
    if (text.back() != '\n')
        text.push_back('\n');
    return Split();
}

void CHTTPHeaderBlock::Finish(const char* data, int32_t end)
{
    complete = 1;
    // Counted from the start of data, including skipped blank lines, so it is also the offset of
    // the first byte after the block. The copied text can be shorter.
    blockLength = end;
    text.assign(data + blockStart, end - blockStart);
}

int CHTTPHeaderBlock::Split()
{
    fields.clear();
    // Values are handed out both as views and as C strings; a zero byte inside one would make the
    // two differ.
    if (std::memchr(text.data(), 0, text.size()))
        return kHeaderMalformed;
    char* base = text.data();
    int32_t size = static_cast<int32_t>(text.size());
    int32_t at = 0;
    bool first = true;
    while (at < size) {
        int32_t lineFeed = at;
        while (lineFeed < size && base[lineFeed] != '\n')
            ++lineFeed;
        int32_t lineEnd = lineFeed;
        if (lineEnd > at && base[lineEnd - 1] == '\r')
            --lineEnd;
        if (lineEnd == at)
            break;  // the blank line
        if (first) {
            startLineLength = lineEnd - at;
            // This may overwrite the line feed itself, which is harmless because its position is
            // already held in lineFeed.
            base[lineEnd] = 0;
            first = false;
        } else {
            int32_t colon = at;
            while (colon < lineEnd && IsNameChar(base[colon]))
                ++colon;
            // The scan stops at the first character not allowed in a name, and that must be the
            // colon. "Host : a" fails on the space, and a continuation line starting with a blank
            // fails with an empty name.
            if (colon == at || colon == lineEnd || base[colon] != ':')
                return kHeaderMalformed;
            int32_t value = colon + 1;
            while (value < lineEnd && IsBlank(base[value]))
                ++value;
            int32_t valueEnd = lineEnd;
            while (valueEnd > value && IsBlank(base[valueEnd - 1]))
                --valueEnd;
            // For "Host:  a " the name has length 4, the value starts at 7 with length 1, and the
            // zero replaces the trailing blank at 8.
            base[valueEnd] = 0;
            fields.push_back({at, colon - at, value, valueEnd - value});
        }
        at = lineFeed + 1;
    }
    return kHeaderComplete;
}

std::string_view CHTTPHeaderBlock::FieldName(int32_t index) const
{
    const Field& field = fields[index];
    return std::string_view(text.data() + field.name, field.nameLength);
}

std::string_view CHTTPHeaderBlock::FieldValue(int32_t index) const
{
    const Field& field = fields[index];
    return std::string_view(text.data() + field.value, field.valueLength);
}

// Returns the first match only. The pointer is zero-terminated by Split and points into text, so
// it lasts until the next Reset.
const char* CHTTPHeaderBlock::Get(std::string_view name) const
{
    name = WithoutColon(name);
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (AsciiEqualNoCase(FieldName(i), name))
            return FieldValue(i).data();
    return nullptr;
}

std::vector<std::string_view> CHTTPHeaderBlock::GetAll(std::string_view name) const
{
    name = WithoutColon(name);
    std::vector<std::string_view> values;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (AsciiEqualNoCase(FieldName(i), name))
            values.push_back(FieldValue(i));
    return values;
}

bool CHTTPHeaderBlock::HasToken(std::string_view name, std::string_view token) const
{
    bool found = false;
    for (std::string_view value : GetAll(name)) {
        ForEachToken(value, [&](std::string_view item) {
            found = AsciiEqualNoCase(item, token);
            return !found;
        });
        if (found)
            return true;
    }
    return false;
}

// Tokens are counted across all Transfer-Encoding fields. "chunked" and "chunked," are accepted,
// while "gzip, chunked", "chunked" given twice, or a field with no token at all come out as
// unknown.
int CHTTPHeaderBlock::TransferCoding() const
{
    std::vector<std::string_view> values = GetAll("Transfer-Encoding");
    if (values.empty())
        return kCodingNone;
    int tokens = 0;
    bool chunkedOnly = true;
    for (std::string_view value : values) {
        ForEachToken(value, [&](std::string_view item) {
            if (item.empty())
                return true;
            ++tokens;
            chunkedOnly = chunkedOnly && AsciiEqualNoCase(item, "chunked");
            return true;
        });
    }
    return tokens == 1 && chunkedOnly ? kCodingChunked : kCodingUnknown;
}

int64_t CHTTPHeaderBlock::ContentLength() const
{
    int64_t length = kNoContentLength;
    for (std::string_view value : GetAll("Content-Length")) {
        // Eighteen digits always fit in int64_t, so the multiplication below cannot overflow.
        if (value.empty() || value.size() > 18)
            return kBadContentLength;
        int64_t parsed = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return kBadContentLength;
            parsed = parsed * 10 + (c - '0');
        }
        // Repeated fields must agree: 5 and 5 give 5, but 5 and 6 are bad.
        if (length != kNoContentLength && length != parsed)
            return kBadContentLength;
        length = parsed;
    }
    return length;
}

bool CHTTPHeaderBlock::AmbiguousBodyFraming() const
{
    const int coding = TransferCoding();
    // Next to a chunked coding the mere presence of Content-Length counts, whatever its value. A
    // bad length on its own is reported by ContentLength, not here.
    return coding == kCodingUnknown || (coding == kCodingChunked && !GetAll("Content-Length").empty());
}
