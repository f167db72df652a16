// The bytes of a CBinStr as a std::string, for the tests' comparisons.
#pragma once

#include "foundation/binstr.h"

#include <string>

// "" for a string that holds no buffer.
inline std::string Text(const CBinStr& s)
{
    return s.data ? std::string(s.data, s.length) : std::string();
}

// The same through a pointer; "" for null.
inline std::string Text(const CBinStr* s)
{
    return s ? Text(*s) : std::string();
}
