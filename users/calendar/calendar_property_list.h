// The content lines of an editable calendar component (or of its alarm), in
// line order, with lookup by name prefix.
#pragma once

#include "users/calendar/calendar_property.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBinStr;

class CCalendarPropertyList {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    CCalendarProperty* Get(int32_t index) const;
    // Index of the first property with a non-empty name that begins with the
    // name (ignoring case; a trailing ":" of the name is not compared);
    // kCalendarNoIndex.
    int32_t Find(int32_t nameLength, const char* name) const;
    // A new property (a trailing ":" of the name dropped); null for an empty
    // name.
    static std::unique_ptr<CCalendarProperty> NewProperty(int32_t nameLength, const char* name, const char* params,
                                                          const char* value);
    void InsertAt(int32_t index, std::unique_ptr<CCalendarProperty> property);
    void Append(std::unique_ptr<CCalendarProperty> property);
    // Splits a content line into name, parameters and value and appends it.
    void AddLine(const char* line);
    void RemoveAt(int32_t index);
    // Removes every property whose name begins with name (ignoring case).
    void RemoveAll(const char* name);
    void SetParams(int32_t index, const std::string& text);
    void SetValue(int32_t index, const std::string& text);
    // Lines from to to (exclusive), each followed by CR LF.
    void WriteRange(CBinStr& out, int32_t from, int32_t to) const;
    // The value of every property whose name begins with name, each followed
    // by separator; the count.
    int32_t WriteMatching(const char* name, CBinStr& out, const char* separator) const;
    // Whole lines as written.
    void CollectLines(std::vector<std::string>& lines) const;
    void WriteEscapedAll(CBinStr& out) const;

private:
    std::vector<std::unique_ptr<CCalendarProperty>> items_;
};

// True when the property's name begins with the first nameLength characters
// of name (a trailing ":" not compared), ignoring case unless exactCase.
bool PropertyNameMatches(const CCalendarProperty& property, int32_t nameLength, const char* name, bool exactCase);
