// A text that may be null, read as the empty text.
#pragma once

inline const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}
