// Small helpers of the authentication tests.
#pragma once

#include "foundation/codecs/base64.h"
#include "foundation/text/binstr.h"

#include <cstdlib>
#include <string>

// Turns raw bytes into hex or base64 text and back for use in assertions. Results are std::string
// values that carry their length, so zero bytes survive.
inline std::string Hex(const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<const unsigned char*>(data)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline std::string Bytes(const CBinStr& text)
{
    return text.data ? std::string(text.data, text.length) : std::string();
}

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // An odd last digit is ignored: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

inline std::string Encode64(const std::string& bytes)
{
    char* encoded = nullptr;
    Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &encoded, 0);
    std::string text = encoded ? encoded : "";
    // The encoder allocates the buffer, so it is freed once its text has been copied.
    std::free(encoded);
    return text;
}

inline std::string Decode64(const std::string& text)
{
    char* decoded = nullptr;
    int32_t length = Base64Decode(text.c_str(), &decoded);
    // Uses the returned length, since decoded bytes may contain zeros.
    std::string bytes = decoded ? std::string(decoded, length) : std::string();
    std::free(decoded);
    return bytes;
}
