// libFuzzer harness for the base64 decoder: the input is decoded and
// compared with a plain one-character-at-a-time reading of the same rules
// (bytes and the consumed position), and encoded, with and without line
// breaks, and decoded back to itself.
#include "foundation/codecs/base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Characters outside the alphabet are skipped; each group of four makes up
// to three bytes; a '=' in a group ends decoding after that group.
std::string ReferenceDecode(const std::string& text, int32_t& consumed)
{
    std::string bytes;
    int group[4];
    int filled = 0;
    consumed = -1;
    for (size_t i = 0; i < text.size(); i++) {
        const int value = Base64Value(text[i]);
        if (value == -2)
            continue;
        group[filled++] = value;
        if (filled < 4)
            continue;
        filled = 0;
        consumed = static_cast<int32_t>(i + 1);
        if (group[0] < 0 || group[1] < 0)
            break;
        bytes += static_cast<char>(group[0] << 2 | group[1] >> 4);
        if (group[2] < 0)
            break;
        bytes += static_cast<char>((group[1] & 15) << 4 | group[2] >> 2);
        if (group[3] < 0)
            break;
        bytes += static_cast<char>((group[2] & 3) << 6 | group[3]);
    }
    return bytes;
}

void CheckRoundTrip(const uint8_t* data, size_t size, int lineBreaks)
{
    char* encoded = nullptr;
    Base64Encode(data, static_cast<int32_t>(size), &encoded, lineBreaks);
    char* decoded = nullptr;
    const int32_t length = Base64Decode(encoded, &decoded);
    if (static_cast<size_t>(length) != size || (size && std::memcmp(decoded, data, size) != 0))
        std::abort();
    std::free(encoded);
    std::free(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    int32_t expectedConsumed = -1;
    const std::string expected = ReferenceDecode(text, expectedConsumed);
    char* decoded = nullptr;
    int32_t consumed = -1;
    const int32_t length = Base64DecodeEx(text.c_str(), &decoded, &consumed);
    if (static_cast<size_t>(length) != expected.size() || consumed != expectedConsumed ||
        (length && std::memcmp(decoded, expected.data(), expected.size()) != 0))
        std::abort();
    std::free(decoded);
    CheckRoundTrip(data, size, 0);
    CheckRoundTrip(data, size, 1);
    return 0;
}
