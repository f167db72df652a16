/*
 * Parses the replies of a POP3 server from a buffer that may still be filling. A caller first asks
 * ReadPOP3Status or FindPOP3ListingEnd whether enough bytes have come, and then takes the size,
 * the timestamp or the listing lines out of the complete text. Malformed input is answered with a
 * status kind, kRetrievalNone, npos or an empty result, not with an exception.
 */
#include "retrieval/pop3_reply.h"
#include "foundation/text/ascii_case.h"
#include "retrieval/retrieval_result.h"

#include <limits>

POP3Status ReadPOP3Status(std::string_view data)
{
    POP3Status status;
    const size_t end = data.find("\r\n");
    if (end == std::string_view::npos)
        return status;
    status.length = end + 2;
    const std::string_view line = data.substr(0, end);
    size_t start = line.size();
    if (line.substr(0, 3) == "+OK") {
        status.kind = POP3Status::kOk;
        // Skips the blank after the word: "+OK 2 messages" gives "2 messages". A bare "+OK" is 3
        // long, so start lies past its end and the text stays empty.
        start = 4;
    } else if (line.substr(0, 4) == "-ERR") {
        status.kind = POP3Status::kErr;
        start = 5;
    } else {
        status.kind = POP3Status::kOther;
        start = 0;
    }
    status.text = start < line.size() ? line.substr(start) : std::string_view();
    return status;
}

int64_t POP3AnnouncedSize(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const size_t digits = at;
    int64_t size = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Tested before the multiplication and as if the next digit were 9, so size * 10 + digit
        // cannot overflow. A few values just below the maximum are refused as well.
        if (size > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return kRetrievalNone;
        size = size * 10 + (text[at] - '0');
    }
    if (at == digits)
        return kRetrievalNone;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    const std::string_view rest = std::string_view(text).substr(at);
    // Only the start of the rest is compared, so "120 octets follow" gives 120.
    return AsciiStartsWithNoCase(rest, "octets") || AsciiStartsWithNoCase(rest, "byte(s)") ? size : kRetrievalNone;
}

std::string POP3APOPTimestamp(std::string_view greeting)
{
    const size_t open = greeting.find('<');
    const size_t close = greeting.rfind('>');
    // Brackets in the wrong order, as in ">a<", count as no timestamp.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::string();
    return std::string(greeting.substr(open, close - open + 1));
}

size_t FindPOP3ListingEnd(std::string_view data, size_t from)
{
    // The status line's own CR LF may lead the end line of an empty listing.
    const size_t found = data.find("\r\n.\r\n", from);
    // Steps over the five bytes of the end mark: in "+OK\r\n.\r\n" it is found at 3 and the answer
    // is 8, the whole reply.
    return found == std::string_view::npos ? found : found + 5;
}

std::vector<std::string> POP3ListingLines(std::string_view reply, size_t maxLines)
{
    std::vector<std::string> lines;
    const size_t first = reply.find("\r\n");
    if (first == std::string_view::npos)
        return lines;
    std::string_view rest = reply.substr(first + 2);
    auto trimmed = [](char c) { return c == '.' || c == '\r' || c == '\n'; };
    while (!rest.empty() && trimmed(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && trimmed(rest.back()))
        rest.remove_suffix(1);
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            lines.emplace_back(line);
        // The npos test must come before the step below, where end + 2 would wrap round.
        if (end == std::string_view::npos || lines.size() > maxLines)
            break;
        rest.remove_prefix(end + 2);
    }
    return lines;
}
