// Percent-encoding of a query value for requests that tests make.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

// text with every byte but letters and digits percent-encoded, for a query
// value.
inline std::string QueryEncoded(const std::string& text)
{
    std::string encoded;
    for (unsigned char c : text) {
        if (isalnum(c)) {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}
