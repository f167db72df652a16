// The answer of the query port's emlget: the XML declaration, then
// <response><result ref= from= rcpt= date= size= bytes=> holding one CDATA
// section of the message's raw bytes, then ]]></result></response>. The
// store writes it; the client reads the message back byte for byte (also
// one that holds "]]>" or NUL bytes) with its sender and recipients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What follows the message bytes.
inline constexpr std::string_view kArchiveFetchTail = "]]></result></response>";

struct ArchiveFetchHead {
    int64_t ref = 0;
    std::string from;        // the envelope sender, else the From address
    std::string recipients;  // the envelope recipients joined with ", "
    int64_t date = 0;
    int64_t size = 0;
};

// Everything before the message bytes, "<![CDATA[" included, for a message
// of bytes bytes.
std::string FormatArchiveFetchHead(const ArchiveFetchHead& head, size_t bytes);

struct ArchiveFetchAnswer {
    std::string_view message;             // inside the body that was parsed
    int64_t bytes = -1;                   // the result's `bytes` count; -1 when it has none
    std::string from;
    std::vector<std::string> recipients;  // each once, compared without case
};

// Reads an answer as the client does. The message starts after the first
// "<![CDATA[" and ends where the result's `bytes` count says (when the
// section's end stands there), else before the last "]]>", else before the
// first "</result" after it, else at the end of the body; the XML part is
// the body before the section and after its end, "]]>" left out. Without
// "<![CDATA[" the whole body is both. The `bytes` count is kept as given,
// also when the message found is not that long (an answer cut short). The recipients are the items of the
// result's `to`, `cc`, `bcc` and `rcpt` (split at commas, trimmed, empty
// ones dropped). false when the XML part does not parse or holds no
// `result` element.
bool ParseArchiveFetch(std::string_view body, ArchiveFetchAnswer& answer);
