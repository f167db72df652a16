/*
 * Keeps fields in one owning vector and offers lookup, sorting, marking and line text over it.
 * Lookups share the rules of FieldMatches for null and empty names. New fields enter through
 * Append, which clears the sorted mark that lets SortBy skip work. Text is cut by FieldTextLines;
 * ParseLines then appends a field per line, while ParseCustomFields updates matching fields.
 * Pointers returned by lookups still belong to the list.
 */
#include "users/contacts/contact_field_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/quoting.h"
#include "users/contacts/contact_text.h"
#include "users/contacts/contact_result.h"

#include <algorithm>
#include <tuple>
#include <cstdlib>

namespace {

bool FieldMatches(const CContactField& field, const char* name, const char* group)
{
    // A null name asks for a field without a name, while an empty string matches nothing, because
    // the field's own name must then be both equal and non-empty. An empty group string likewise
    // matches no field; only null means any group.
    if (name ? !AsciiEqualNoCase(field.name, name) || field.name.empty() : !field.name.empty())
        return false;
    if (group && (field.group.empty() || !AsciiEqualNoCase(field.group, group)))
        return false;
    return true;
}

// Lines of a field-line text: cut at CR or LF, except inside a value that
// begins with a double quote right after the first "=" (as WriteLine quotes
// it), where a backslash escapes the next byte and the closing quote ends
// the quoting; empty lines dropped.
std::vector<std::string_view> FieldTextLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t i = start;
        bool quoted = false;
        bool valueSeen = false;
        for (; i < text.size(); i++) {
            const char c = text[i];
            if (quoted) {
                if (c == '\\')
                    i++;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '\r' || c == '\n')
                break;
            if (c == '=' && !valueSeen) {
                valueSeen = true;
                quoted = i + 1 < text.size() && text[i + 1] == '"';
                // Steps over the opening quote, which would otherwise be taken for the closing one
                // on the next round.
                if (quoted)
                    i++;
            }
        }
        if (i > text.size())
            i = text.size();
        if (i > start)
            lines.push_back(text.substr(start, i - start));
        // For CR LF the line ends at the CR, and the LF then yields an empty line, which is
        // dropped above.
        start = i + 1;
    }
    return lines;
}

}  // namespace

void CContactFieldList::SortBy(bool (*less)(const CContactField&, const CContactField&))
{
    // The mark does not say which order is in place, so a caller wanting another order must clear
    // sorted first, as RemoveDuplicates does.
    if (sorted)
        return;
    std::stable_sort(fields_.begin(), fields_.end(),
                     [less](const auto& a, const auto& b) { return less(*a, *b); });
    sorted = true;
}

void CContactFieldList::SortByGroup()
{
    SortBy([](const CContactField& a, const CContactField& b) {
        const int c = ContactCompareNoCase(a.group, b.group);
        return c != 0 ? c < 0 : a.SortKey() < b.SortKey();
    });
}

void CContactFieldList::SortByTypeGroupName()
{
    SortBy([](const CContactField& a, const CContactField& b) {
        int c = ContactCompareNoCase(a.type, b.type);
        if (c == 0)
            c = ContactCompareNoCase(a.group, b.group);
        if (c == 0)
            c = ContactCompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.SortKey() < b.SortKey();
    });
}

void CContactFieldList::SortByName()
{
    SortBy([](const CContactField& a, const CContactField& b) {
        const int c = ContactCompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.SortKey() < b.SortKey();
    });
}

void CContactFieldList::SortByKey()
{
    SortBy([](const CContactField& a, const CContactField& b) { return a.SortKey() < b.SortKey(); });
}

bool CContactFieldList::Add(const char* name, const char* value, const char* group,
                            const char* type, uint32_t flags, bool unique)
{
    if (unique && FindIndex(name, group, 0) >= 0)
        return false;
    modified = true;
    return Append(std::make_unique<CContactField>(name, value, group, type, flags));
}

bool CContactFieldList::Append(std::unique_ptr<CContactField> field)
{
    if (!field)
        return false;
    fields_.push_back(std::move(field));
    sorted = false;
    return true;
}

bool CContactFieldList::SetField(const char* name, const char* value, const char* group,
                                 const char* type, uint32_t flags)
{
    CContactField* field = FindFieldAt(name, group, 0);
    if (!field)
        return Add(name, value, group, type, flags, false);
    // Null becomes the empty text, since a string_view must not be built from a null pointer;
    // passing null therefore clears the value or type.
    const std::string_view newValue = value ? value : "";
    const std::string_view newType = type ? type : "";
    if (field->value != newValue)
        field->value = std::string(newValue);
    if (field->type != newType)
        field->type = std::string(newType);
    field->flags = flags;
    modified = true;
    return true;
}

int CContactFieldList::FindIndex(const char* name, const char* group, int nth) const
{
    int seen = 0;
    for (size_t i = 0; i < fields_.size(); i++) {
        if (!FieldMatches(*fields_[i], name, group))
            continue;
        // With matches at indexes 1, 4 and 6, nth 2 passes over 1 and 4 and returns 6.
        if (seen >= nth)
            return static_cast<int>(i);
        seen++;
    }
    return kContactNoIndex;
}

CContactField* CContactFieldList::FindFieldAt(const char* name, const char* group, int nth) const
{
    const int index = FindIndex(name, group, nth);
    return index < 0 ? nullptr : fields_[static_cast<size_t>(index)].get();
}

CContactField* CContactFieldList::FindField(const char* name, const char* group) const
{
    CContactField* first = nullptr;
    CContactField* preferred = nullptr;
    for (const auto& field : fields_) {
        if (!FieldMatches(*field, name, group))
            continue;
        if (!first)
            first = field.get();
        if (field->IsPreferred())
            preferred = field.get();
    }
    return preferred ? preferred : first;
}

const char* CContactFieldList::GetValue(const char* name, const char* group, bool markWritten) const
{
    CContactField* field = FindFieldAt(name, group, 0);
    if (!field)
        return nullptr;
    // The flag can change in a const method because the list holds its fields by pointer. The
    // returned text is valid only until the value changes or the field is destroyed.
    if (markWritten)
        field->flags |= kContactFieldWritten;
    return field->value.c_str();
}

int32_t CContactFieldList::GetInt(const char* name, const char* group) const
{
    const CContactField* field = FindFieldAt(name, group, 0);
    if (!field || !(field->TypeIs("date") || field->TypeIs("number") || field->TypeIs("color")))
        return 0;
    // strtol stops at the first byte that does not fit a number, so "12 cm" gives 12; a text that
    // starts with no number gives 0, the same as a missing field.
    return static_cast<int32_t>(std::strtol(field->value.c_str(), nullptr, 10));
}

void CContactFieldList::Mark(const char* name, const char* group, bool on)
{
    CContactField* field = FindFieldAt(name, group, 0);
    if (field)
        field->flags = on ? field->flags | kContactFieldMarked : field->flags & ~kContactFieldMarked;
}

void CContactFieldList::MarkAll(bool on)
{
    for (auto& field : fields_)
        field->flags = on ? field->flags | kContactFieldMarked : field->flags & ~kContactFieldMarked;
}

std::unique_ptr<CContactField> CContactFieldList::RemoveField(const CContactField* field)
{
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        // Compared by address, so an equal field elsewhere in the list is not taken. The caller
        // becomes the owner; closing the gap keeps the order of the rest, so the sorted mark can
        // stay.
        if (it->get() == field) {
            std::unique_ptr<CContactField> taken = std::move(*it);
            fields_.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void CContactFieldList::DeleteAll()
{
    fields_.clear();
}

void CContactFieldList::RemoveDuplicates()
{
    // Sorted by name and then by every other text, so equal fields are
    // neighbours whatever their keys and earlier order.
    sorted = false;
    SortBy([](const CContactField& a, const CContactField& b) {
        const int c = ContactCompareNoCase(a.name, b.name);
        if (c != 0)
            return c < 0;
        // The exact comparison separates names differing only in case; otherwise "Tel", "TEL",
        // "Tel" could stay in that order and the two equal ones would not meet. Among fully equal
        // fields the stable sort leaves the earliest first, so its flags survive.
        return std::tie(a.name, a.group, a.type, a.value) < std::tie(b.name, b.group, b.type, b.value);
    });
    std::vector<std::unique_ptr<CContactField>> kept;
    for (auto& field : fields_) {
        if (!kept.empty() && kept.back()->Equals(*field))
            continue;
        kept.push_back(std::move(field));
    }
    fields_ = std::move(kept);
}

size_t CContactFieldList::WriteLines(std::string& out, bool withGroup, bool withType, bool withPref,
                                     const char* group, const char* type)
{
    for (auto& field : fields_) {
        // Exact case here, unlike the lookups; an empty string selects the fields without a group.
        if (group && field->group != group)
            continue;
        if (type && field->type != type)
            continue;
        field->WriteLine(out, withGroup, withType, withPref);
        out += "\r\n";
    }
    return fields_.size();
}

size_t CContactFieldList::ParseLines(std::string_view text)
{
    size_t count = 0;
    for (std::string_view line : FieldTextLines(text)) {
        auto field = std::make_unique<CContactField>();
        field->ParseLine(line);
        std::string& value = field->value;
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
            // Unquote works in place and returns the new length; the resize drops the leftover
            // bytes.
            const int32_t length = Unquote(static_cast<int32_t>(value.size()), value.data());
            value.resize(static_cast<size_t>(length));
        }
        if (Append(std::move(field)))
            count++;
    }
    return count;
}

void CContactFieldList::WriteCustomFields(std::string& out)
{
    for (auto& field : fields_) {
        if (field->type != "custom")
            continue;
        // The type is left out because ParseCustomFields sets "custom" on each line it reads; the
        // preferred mark is not kept.
        field->WriteLine(out, true, false, false);
        out += "\r\n";
    }
}

void CContactFieldList::ParseCustomFields(std::string_view text)
{
    for (std::string_view line : FieldTextLines(text)) {
        const size_t equals = line.find('=');
        const std::string_view head = line.substr(0, equals);
        const size_t hash = head.find('#');
        // Only "#" and "=" separate here, so parentheses and "!" stay part of the name or group.
        const std::string name(head.substr(0, hash));
        const std::string group = hash == std::string_view::npos ? std::string()
                                                                 : std::string(head.substr(hash + 1));
        const std::string value =
            equals == std::string_view::npos ? std::string() : std::string(line.substr(equals + 1));
        // An empty group is passed as null, since "" would match no field and each reading would
        // add another copy.
        SetField(name.c_str(), value.c_str(), group.empty() ? nullptr : group.c_str(), "custom", 0);
    }
}
