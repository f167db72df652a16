// One typed field of a contact (code, group, type, value and flags), or one
// entry of a format's name table, with its one-line text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Flag bits of a field.
constexpr uint32_t kContactFieldPreferred = 0x1;
constexpr uint32_t kContactFieldKeyMask = 0xFF00;   // sort key, bits 8-15
constexpr uint32_t kContactFieldMarked = 0x1000000;
constexpr uint32_t kContactFieldWritten = 0x2000000;

class CContactField {
public:
    CContactField() = default;
    // The four texts copied (null counts as empty), flags set.
    CContactField(const char* name, const char* value, const char* group, const char* type,
                  uint32_t flags);

    // Fills the field from one line "NAME#group(type)!=value" (group, type
    // and "!" optional). The name is always taken; group and type only when
    // their separator is present, the value only after a "=". The separators
    // "#", "(", ")" and "!" count only before the first "=", so a value may
    // hold any of them. The flags become exactly 0 or preferred.
    void ParseLine(std::string_view line);
    // Appends the text form without line end: the name, "#group" (withGroup
    // and a group), "(type)" (withType and a type), "!" (withPref and
    // preferred), "=" and the value. Line breaks and separators inside the
    // name, group or type are written as '_' so the line reads back. The value is first trimmed in the field
    // itself; one holding CR, LF, TAB, '"' or '\' is written quoted with
    // backslash escapes unless it already begins and ends with '"' and holds
    // no line break.
    void WriteLine(std::string& out, bool withGroup, bool withType, bool withPref);

    // True when the group (type) is non-empty and equals text exactly.
    bool GroupIs(std::string_view text) const { return !group.empty() && group == text; }
    bool TypeIs(std::string_view text) const { return !type.empty() && type == text; }
    // Name, group, type and value all equal (exact case).
    bool Equals(const CContactField& other) const;

    bool IsPreferred() const { return (flags & kContactFieldPreferred) != 0; }
    uint32_t SortKey() const { return (flags & kContactFieldKeyMask) >> 8; }

    uint32_t flags = 0;
    std::string name;
    std::string type;
    std::string group;
    std::string value;
};
