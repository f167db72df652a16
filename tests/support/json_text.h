// A text as a JSON string for the scripts tests hand their plans to: quotes
// and backslashes escaped, control bytes and bytes above ASCII as escapes of
// four hex digits (each byte read as its own Latin-1 character).
#pragma once

#include <cstdio>
#include <string>

inline std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
