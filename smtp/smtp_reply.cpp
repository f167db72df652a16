#include "smtp/smtp_reply.h"

#include "foundation/text/ascii_case.h"

namespace {

// The length of the enhanced status code "c.sss.ddd" text starts with
// (class 2, 4 or 5; one to three digits, then one to three), followed by a
// blank or the end; 0 when it starts with none.
size_t EnhancedLength(std::string_view text)
{
    if (text.size() < 5 || (text[0] != '2' && text[0] != '4' && text[0] != '5') || text[1] != '.')
        return 0;
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        const size_t start = at;
        while (at < text.size() && at - start < 3 && AsciiIsDigit(text[at]))
            ++at;
        if (at == start)
            return 0;
        if (part == 0) {
            if (at >= text.size() || text[at] != '.')
                return 0;
            ++at;
        }
    }
    return at == text.size() || text[at] == ' ' ? at : 0;
}

}  // namespace

SMTPReplyLine ParseSMTPReplyLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    SMTPReplyLine reply;
    if (line.size() < 3 || !AsciiIsDigit(line[0]) || !AsciiIsDigit(line[1]) || !AsciiIsDigit(line[2])) {
        reply.text = line;
        return reply;
    }
    reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    reply.more = line.size() > 3 && line[3] == '-';
    std::string_view text = line.substr(line.size() > 3 ? 4 : 3);
    if (const size_t length = EnhancedLength(text); length > 0) {
        reply.enhanced = text.substr(0, length);
        text.remove_prefix(length < text.size() ? length + 1 : length);
    }
    reply.text = text;
    return reply;
}

SMTPReplyClass SMTPReplyClassOf(int code)
{
    switch (code / 100) {
    case 2: return kSMTPReplyPositive;
    case 3: return kSMTPReplyIntermediate;
    case 4: return kSMTPReplyTransient;
    case 5: return kSMTPReplyPermanent;
    default: return kSMTPReplyNone;
    }
}

bool SMTPReplyAnnounces(std::string_view reply, std::string_view keyword)
{
    // The first line greets; the extensions follow it.
    size_t start = reply.find('\n');
    while (start != std::string_view::npos && start + 1 < reply.size()) {
        const size_t end = reply.find('\n', start + 1);
        const SMTPReplyLine line = ParseSMTPReplyLine(reply.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
        const std::string_view text = line.text;
        if (line.code >= 0 && text.size() >= keyword.size() &&
            AsciiEqualNoCase(text.data(), keyword.data(), keyword.size()) &&
            (text.size() == keyword.size() || text[keyword.size()] == ' '))
            return true;
        start = end;
    }
    return false;
}

bool TakeSMTPReply(CStr& received, int* code, CStr& text)
{
    if (received.length <= 0 || !received.data)
        return false;
    const std::string_view bytes(received.data, static_cast<size_t>(received.length));
    const SMTPReplyLine first = ParseSMTPReplyLine(bytes.substr(0, bytes.find('\n')));
    size_t start = 0;
    for (;;) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            return false;
        const SMTPReplyLine line = ParseSMTPReplyLine(bytes.substr(start, end - start));
        start = end + 1;
        // A first line without a code is no reply and goes alone; a reply
        // ends at a line of its own code without "-" after it.
        if (first.code < 0 || (line.code == first.code && !line.more))
            break;
    }
    *code = first.code < 0 ? 0 : first.code;
    text.Set(static_cast<int32_t>(start), received.data);
    received.Splice(static_cast<int32_t>(start), 0, 0, nullptr);
    return true;
}
