// The bytes of a CBinStr or CSZBuf as a std::string, for the tests'
// comparisons.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/text/sz_buf.h"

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

// "" for a buffer that holds nothing.
inline std::string Text(const CSZBuf& s)
{
    return s.data ? std::string(s.data, s.length) : std::string();
}
