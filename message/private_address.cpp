// Private and loopback address texts.
#include "message/private_address.h"

#include <cstdlib>
#include <cstring>

// Compares the text by prefix, apart from localhost, and parses a number only after "172.", where
// the private range covers just part of the second octet.
bool IsPrivateIPAddress(const char* text)
{
    if (!text)
        return false;
    if (std::strncmp(text, "127.", 4) == 0 || std::strcmp(text, "localhost") == 0 ||
        std::strncmp(text, "10.", 3) == 0 || std::strncmp(text, "192.168", 7) == 0)
        return true;
    if (std::strncmp(text, "172.", 4) != 0)
        return false;
    char* end = nullptr;
    const long second = std::strtol(text + 4, &end, 10);
    return end != text + 4 && *end == '.' && second >= 16 && second <= 31;
}
