#include "spam/spam_log_line.h"

namespace {

// Appends value as one field (quoted when asked or when it needs it).
void AppendField(std::string& line, const std::string& value, bool alwaysQuoted)
{
    const bool quoted = alwaysQuoted || value.find_first_of(",\"") != std::string::npos;
    if (quoted)
        line.push_back('"');
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            line.push_back(' ');
        else if (c == '"')
            line.append("\"\"");
        else
            line.push_back(c);
    }
    if (quoted)
        line.push_back('"');
}

}  // namespace

std::string FormatSpamLogLine(const SpamLogFields& fields)
{
    const std::string date = std::to_string(fields.date);
    const std::string size = std::to_string(fields.size);
    const std::string* const texts[] = {&fields.sender,    &fields.subject, &fields.verdict, &fields.reason,
                                        &fields.reasonData, &fields.match,  &fields.recipient, &date,
                                        &size,             &fields.ip,      &fields.from,    &fields.id};
    std::string line;
    for (const std::string* text : texts) {
        if (text != texts[0])
            line.push_back(',');
        AppendField(line, *text, text == &fields.subject);
    }
    return line;
}
