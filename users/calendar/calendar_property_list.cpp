/*
 * Keeps content lines as separately allocated properties in a vector and parses, finds, edits and
 * writes them. AddLine takes a line apart into the name, parameters and value that Write later
 * joins again. Lookups by name share PropertyNameMatches and so match prefixes. Inserting or
 * removing shifts later indexes, but a pointer from Get stays good until its own property is
 * removed. The list does not record that it was changed; callers such as the people and recurrence
 * code do that.
 */
#include "users/calendar/calendar_property_list.h"

#include "foundation/text/binstr.h"
#include "users/calendar/ical_text.h"
#include "users/calendar/calendar_result.h"

#include <cstring>
#include <strings.h>

// nameLength includes a trailing ":" if there is one: "RRULE:" is passed with 6 and compares 5
// characters. Only the beginning has to agree, so a longer property name matches as well. A null
// name or a length of 0 matches nothing.
bool PropertyNameMatches(const CCalendarProperty& property, int32_t nameLength, const char* name, bool exactCase)
{
    if (!name || nameLength <= 0 || property.name.empty())
        return false;
    if (name[nameLength - 1] == ':')
        --nameLength;
    if (static_cast<int32_t>(property.name.size()) < nameLength)
        return false;
    return exactCase ? std::strncmp(property.name.c_str(), name, nameLength) == 0
                     : strncasecmp(property.name.c_str(), name, nameLength) == 0;
}

// The list keeps ownership, and an index out of range, such as kCalendarNoIndex, gives null.
CCalendarProperty* CCalendarPropertyList::Get(int32_t index) const
{
    return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

int32_t CCalendarPropertyList::Find(int32_t nameLength, const char* name) const
{
    for (int32_t i = 0; i < Count(); ++i) {
        if (PropertyNameMatches(*items_[i], nameLength, name, false))
            return i;
    }
    return kCalendarNoIndex;
}

std::unique_ptr<CCalendarProperty> CCalendarPropertyList::NewProperty(int32_t nameLength, const char* name,
                                                                      const char* params, const char* value)
{
    if (!name || nameLength <= 0)
        return nullptr;
    if (name[nameLength - 1] == ':')
        --nameLength;
    // Checked again because a name of just ":" is empty once the colon is dropped.
    if (nameLength <= 0)
        return nullptr;
    auto property = std::make_unique<CCalendarProperty>();
    property->name.assign(name, nameLength);
    property->params = params ? params : "";
    property->value = value ? value : "";
    return property;
}

void CCalendarPropertyList::InsertAt(int32_t index, std::unique_ptr<CCalendarProperty> property)
{
    if (!property)
        return;
    // An index outside the list means the end, so a failed lookup can be passed in and the
    // property is appended.
    if (index < 0 || index > Count())
        index = Count();
    items_.insert(items_.begin() + index, std::move(property));
}

void CCalendarPropertyList::Append(std::unique_ptr<CCalendarProperty> property)
{
    if (property)
        items_.push_back(std::move(property));
}

// Splits at the first separator found. A line without one becomes a property with only a name, so
// its text is kept.
void CCalendarPropertyList::AddLine(const char* line)
{
    if (!line)
        return;
    auto property = std::make_unique<CCalendarProperty>();
    const char* next = nullptr;
    char separator = 0;
    const char* at = NextParamSeparator(line, &next, &separator);
    if (!at) {
        property->name = line;
    } else {
        property->name.assign(line, at - line);
        if (separator == ';') {
            // For "ATTENDEE;ROLE=CHAIR:mailto:x", next points at ROLE and value at mailto, so
            // value - 1 is the colon and the 10 characters before it are the parameters.
            const char* value = ValueAfterParams(next);
            if (value) {
                property->params.assign(next, value - 1 - next);
                property->value = value;
            } else {
                // With no value after the parameters, the whole rest is kept as parameters and the
                // value stays empty.
                property->params = next;
            }
        } else {
            property->value = next;
        }
    }
    items_.push_back(std::move(property));
}

void CCalendarPropertyList::RemoveAt(int32_t index)
{
    if (index >= 0 && index < Count())
        items_.erase(items_.begin() + index);
}

// A null name gets length 0, which matches nothing, so the list is left as it is.
void CCalendarPropertyList::RemoveAll(const char* name)
{
    const int32_t length = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    std::erase_if(items_, [&](const std::unique_ptr<CCalendarProperty>& p) {
        return PropertyNameMatches(*p, length, name, false);
    });
}

void CCalendarPropertyList::SetParams(int32_t index, const std::string& text)
{
    if (CCalendarProperty* property = Get(index))
        property->params = text;
}

void CCalendarPropertyList::SetValue(int32_t index, const std::string& text)
{
    CCalendarProperty* property = Get(index);
    if (property && property->value != text)
        property->value = text;
}

void CCalendarPropertyList::WriteRange(CBinStr& out, int32_t from, int32_t to) const
{
    // A negative from starts at 0 and a to beyond the end stops at the last line, so callers need
    // not clamp the range.
    for (int32_t i = std::max(from, 0); i < to && i < Count(); ++i) {
        items_[i]->Write(out);
        out.Append(2, "\r\n");
    }
}

int32_t CCalendarPropertyList::WriteMatching(const char* name, CBinStr& out, const char* separator) const
{
    const int32_t length = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    int32_t found = 0;
    for (const auto& property : items_) {
        if (!PropertyNameMatches(*property, length, name, false))
            continue;
        out.Append(static_cast<int32_t>(property->value.size()), property->value.data());
        out.AppendSz(separator);
        ++found;
    }
    return found;
}

void CCalendarPropertyList::CollectLines(std::vector<std::string>& lines) const
{
    for (const auto& property : items_) {
        CStr line;
        property->Write(line);
        // The length is passed along, so the text is copied by its size and not up to the first
        // null character.
        lines.emplace_back(line.data ? line.data : "", line.length);
    }
}

// Only the separators inside a line differ here; lines still end in CR LF.
void CCalendarPropertyList::WriteEscapedAll(CBinStr& out) const
{
    for (const auto& property : items_) {
        property->WriteEscaped(out);
        out.Append(2, "\r\n");
    }
}
