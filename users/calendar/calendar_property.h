// One content line of an editable calendar item: name, parameter text and
// value, written back as "NAME;PARAMS:VALUE".
#pragma once

#include <string>
#include <vector>

class CBinStr;

struct CCalendarProperty {
    std::string name;    // without a trailing ":"
    std::string params;  // without the leading ";"
    std::string value;

    // "name", ";params" when there are any, ":value".
    void Write(CBinStr& out) const;
    // The same with "_;_" and "_:_" as separators.
    void WriteEscaped(CBinStr& out) const;
    // The parameters cut at every ";" or ":" outside double quotes.
    std::vector<std::string> SplitParams() const;
};
