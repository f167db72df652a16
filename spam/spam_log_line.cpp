#include "spam/spam_log_line.h"

#include "foundation/codecs/charset_str.h"
#include "foundation/codecs/iconv_text.h"
#include "message/email.h"
#include "message/header_text.h"
#include "message/text_to_utf8.h"

#include <cstring>
#include <string_view>

namespace {

// The longest chain of parts looked into for a declared charset.
constexpr int kCharsetSearchDepth = 8;

// Whether the UTF-8 sequence at text[at] is a character that breaks or
// controls a line: a C1 control (U+0080-U+009F), the line separator
// U+2028 or the paragraph separator U+2029. Its length, else 0.
size_t LineBreakingSequence(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2;
    if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9))
        return 3;
    return 0;
}

// Appends value as one field (quoted when asked or when it needs it).
void AppendField(std::string& line, const std::string& value, bool alwaysQuoted)
{
    const std::string text = ValidUtf8(value);
    const bool quoted = alwaysQuoted || text.find_first_of(",\"") != std::string::npos;
    if (quoted)
        line.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (const size_t breaking = LineBreakingSequence(text, i); breaking > 0) {
            line.push_back(' ');
            i += breaking - 1;
        } else if (byte < 0x20 || byte == 0x7f) {
            line.push_back(' ');
        } else if (byte == '"') {
            line.append("\"\"");
        } else {
            line.push_back(static_cast<char>(byte));
        }
    }
    if (quoted)
        line.push_back('"');
}

// The charset the part declares, or that of its first part that names one.
const char* DeclaredCharset(CMimePart& part, int depth)
{
    if (const char* charset = part.contentType.GetCharset(); charset && *charset)
        return charset;
    if (depth >= kCharsetSearchDepth || !part.HasParts(0))
        return nullptr;
    for (CMimePart* child = part.GetFirstPart(0); child; child = part.GetNextPart(child, 0))
        if (const char* charset = DeclaredCharset(*child, depth + 1))
            return charset;
    return nullptr;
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

std::string SpamLogSubject(CEmail& email)
{
    const char* raw = email.subjectField.Get();
    if (!raw || !*raw)
        return {};
    CCharsetStr text;
    text.Set(static_cast<int32_t>(std::strlen(raw)), raw);
    // A fold is the CR LF before a blank, which stays.
    UnfoldHeader(text);
    text.Replace("\r\n", "");
    const std::string_view bytes(text.data, static_cast<size_t>(text.length));
    if (ValidUtf8(bytes) != bytes) {
        if (const char* charset = DeclaredCharset(email, 0)) {
            CBinStr converted;
            const std::string utf8 =
                IconvConvert(charset, "UTF-8", text.data, text.length, converted)
                    ? std::string(converted.data ? converted.data : "", static_cast<size_t>(converted.length))
                    : TextToUtf8(text, charset);
            text.Set(static_cast<int32_t>(utf8.size()), utf8.data());
        }
    }
    text.ConvertTo("UTF-8");
    return ValidUtf8(std::string_view(text.data ? text.data : "", static_cast<size_t>(text.length)));
}
