/*
 * Turns one contact field into a line of text and back. WriteLine keeps names, groups and types
 * readable by replacing separators inside them, and protects awkward values by quoting. ParseLine
 * cuts at those same separators but leaves a quoted value quoted, so whoever feeds it lines has to
 * unquote. The separator set in AppendFieldLabel and the searches in ParseLine must change
 * together.
 */
#include "users/contacts/contact_field.h"

#include "foundation/text/quoting.h"
#include "foundation/text/string_trim.h"
#include "users/contacts/contact_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

CContactField::CContactField(const char* nameText, const char* valueText, const char* groupText,
                             const char* typeText, uint32_t flagWord)
    : flags(flagWord), name(nameText ? nameText : ""), type(typeText ? typeText : ""),
      group(groupText ? groupText : ""), value(valueText ? valueText : "")
{
}

void CContactField::ParseLine(std::string_view line)
{
    constexpr size_t npos = std::string_view::npos;
    const size_t equals = line.find('=');
    const std::string_view head = line.substr(0, equals);
    const size_t hash = head.find('#');
    // Each search resumes behind the separator found before it, which fixes their order.
    // "TEL#home(phone)!=12" gives hash 3, open 8, close 14, bang 15 and equals 16; the group then
    // runs from 4 up to 8 and the type from 9 up to 14.
    size_t scan = hash == npos ? 0 : hash + 1;
    const size_t open = head.find('(', scan);
    size_t close = npos;
    if (open != npos) {
        close = head.find(')', open + 1);
        scan = close == npos ? open + 1 : close + 1;
    }
    const size_t bang = head.find('!', scan);
    // Every text ends at the first cut after its start.
    auto textFrom = [&](size_t start) {
        size_t end = line.size();
        for (size_t cut : {hash, open, close, bang, equals}) {
            if (cut != npos && cut >= start && cut < end)
                end = cut;
        }
        return std::string(line.substr(start, end - start));
    };
    auto store = [](std::string& target, std::string text) {
        if (target != text)
            target = std::move(text);
    };
    store(name, textFrom(0));
    if (hash != npos)
        store(group, textFrom(hash + 1));
    if (open != npos)
        store(type, textFrom(open + 1));
    if (equals != npos)
        store(value, std::string(line.substr(equals + 1)));
    flags = bang != npos ? kContactFieldPreferred : 0;
}

namespace {

// Appends a name, group or type with the bytes that would end it early on
// reading (line breaks and the separators) as '_'.
void AppendFieldLabel(std::string& out, const std::string& text)
{
    for (char c : text)
        out += std::string_view("\r\n#()!=").find(c) == std::string_view::npos ? c : '_';
}

}  // namespace

void CContactField::WriteLine(std::string& out, bool withGroup, bool withType, bool withPref)
{
    AppendFieldLabel(out, name);
    if (withGroup && !group.empty()) {
        out += '#';
        AppendFieldLabel(out, group);
    }
    if (withType && !type.empty()) {
        out += '(';
        AppendFieldLabel(out, type);
        out += ')';
    }
    if (withPref && IsPreferred())
        out += '!';
    out += '=';
    const std::string_view trimmed = TrimmedView(value);
    // The trimmed view points into value, so a separate string is built before value is
    // overwritten.
    if (trimmed.size() != value.size())
        value = std::string(trimmed);
    if (value.empty())
        return;
    // A quoted value stays as it is unless it holds a line break, which would
    // split the line on reading.
    const bool quotedAlready = value.size() > 1 && value.front() == '"' && value.back() == '"' &&
                               value.find_first_of("\r\n") == std::string::npos;
    if (quotedAlready || value.find_first_of("\r\n\t\"\\") == std::string::npos) {
        out += value;
        return;
    }
    char* copy = static_cast<char*>(std::malloc(value.size() + 1));
    if (!copy)
        return;
    // The extra byte copies the terminating zero. QuoteEscape gets the address of the pointer, so
    // the buffer freed below is whichever one copy holds after the call.
    std::memcpy(copy, value.data(), value.size() + 1);
    const int32_t length = QuoteEscape(static_cast<int32_t>(value.size()), &copy);
    out.append(copy, static_cast<size_t>(length));
    std::free(copy);
}

bool CContactField::Equals(const CContactField& other) const
{
    // Flags are left out, so two fields differing only in preference or sort key count as equal.
    return name == other.name && group == other.group && type == other.type &&
           value == other.value;
}
