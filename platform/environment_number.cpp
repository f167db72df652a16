/*
 * Parses the digits an environment variable starts with: "15s" gives 15, while " 5", "+5", "0" or
 * a number too large for int32_t gives the fallback.
 */
#include "platform/environment_number.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

int32_t PositiveEnvironmentNumber(const char* name, int32_t fallback)
{
    const char* text = std::getenv(name);
    int32_t value = 0;
    if (!text || std::from_chars(text, text + std::strlen(text), value).ec != std::errc() || value < 1)
        return fallback;
    return value;
}
