// The tolerant scanner of attachment index records.
#include "archivestore/attachment_record.h"
#include "foundation/text/ascii_case.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Scans text for file elements and turns each one that has attributes into a record, without
// requiring well-formed XML. ScanAttachmentRecords walks the input with one forward-moving
// position, cuts out names and values, and passes the values through DecodeXmlEntities, which
// writes numeric references as UTF-8. AttachmentRecordKey works on the decoded attributes, so two
// spellings of one value, such as a quote written directly or as an entity, give the same key.
bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Zero, surrogates and codes above 0x10FFFF become a space, so no reference puts a NUL, the
// separator in AttachmentRecordKey, into a value. Otherwise the leading byte carries the top bits
// and each following byte six more: 0xE9 gives C3 A9.
void AppendUtf8(uint32_t code, std::string& out)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += ' ';
    } else if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the reference "&...;" at text[0] into out; the bytes it took, 0
// when it is none.
size_t DecodeReference(std::string_view text, std::string& out)
{
    size_t end = text.find(';');
    // The longest form accepted, "&#x" with eight digits, has its semicolon at index 11, so a
    // later one belongs to other text.
    if (end == std::string_view::npos || end > 12)
        return 0;
    std::string_view name = text.substr(1, end - 1);
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, value] : kNamed)
        if (name == entity) {
            out += value;
            return end + 1;
        }
    if (name.size() < 2 || name[0] != '#')
        return 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    // Eight digits, even in hex, fit 32 bits, so code cannot overflow below.
    if (digits.empty() || digits.size() > 8)
        return 0;
    uint32_t code = 0;
    for (char c : digits) {
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
        if (digit < 0)
            return 0;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    AppendUtf8(code, out);
    return end + 1;
}

}  // namespace

std::string AttachmentRecord::Get(std::string_view name) const
{
    for (const auto& [key, value] : attributes)
        if (key == name)
            return value;
    return "";
}

std::string DecodeXmlEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&')
            if (size_t taken = DecodeReference(text.substr(i), out)) {
                // The loop adds the last byte itself. Decoded text is not read again, so
                // "&amp;lt;" becomes "&lt;" and not "<".
                i += taken - 1;
                continue;
            }
        out += text[i];
    }
    return out;
}

std::vector<AttachmentRecord> ScanAttachmentRecords(std::string_view file)
{
    std::vector<AttachmentRecord> records;
    size_t at = 0;
    while ((at = file.find("<file", at)) != std::string_view::npos) {
        at += 5;
        // A longer element name that merely begins with file, such as files, is not a record.
        if (at < file.size() && !IsXmlBlank(file[at]) && file[at] != '>' && file[at] != '/')
            continue;
        AttachmentRecord record;
        // name = value pairs up to the '>' (or "/>") outside a value.
        while (at < file.size()) {
            while (at < file.size() && IsXmlBlank(file[at]))
                ++at;
            if (at >= file.size() || file[at] == '>' || file[at] == '/')
                break;
            size_t nameStart = at;
            while (at < file.size() && file[at] != '=' && file[at] != '>' && !IsXmlBlank(file[at]))
                ++at;
            std::string name(file.substr(nameStart, at - nameStart));
            while (at < file.size() && IsXmlBlank(file[at]))
                ++at;
            if (at >= file.size() || file[at] != '=')
                continue;  // a name without a value is skipped
            ++at;
            while (at < file.size() && IsXmlBlank(file[at]))
                ++at;
            if (at >= file.size())
                break;
            std::string value;
            if (file[at] == '"' || file[at] == '\'') {
                char quote = file[at++];
                size_t end = file.find(quote, at);
                // An unclosed quote takes everything up to the end of the input as the value.
                if (end == std::string_view::npos)
                    end = file.size();
                value = DecodeXmlEntities(file.substr(at, end - at));
                at = std::min(end + 1, file.size());
            } else {
                size_t start = at;
                // Only a blank or '>' ends an unquoted value, so in a=b/> the slash belongs to the
                // value.
                while (at < file.size() && !IsXmlBlank(file[at]) && file[at] != '>')
                    ++at;
                value = DecodeXmlEntities(file.substr(start, at - start));
            }
            name = AsciiLowerCopy(name);
            // Names are compared in lower case, and once a name has a non-empty value, later ones
            // for it are dropped.
            if (!name.empty() && record.Get(name).empty())
                record.attributes.emplace_back(std::move(name), std::move(value));
        }
        if (!record.attributes.empty())
            records.push_back(std::move(record));
    }
    return records;
}

StoreKey AttachmentRecordKey(const AttachmentRecord& record)
{
    std::vector<std::pair<std::string, std::string>> sorted = record.attributes;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const auto& [name, value] : sorted) {
        text += name;
        text += '=';
        text += value;
        // The NUL marks where a value ends; without it, a="1" with b="2" and a single a="1b=2"
        // would both give a=1b=2 and share a key.
        text += '\0';
    }
    return StoreKeyOf(text);
}
