// Bytes in base64 with line breaks, as message bodies carry them, for the
// tests that build encoded parts.
#pragma once

#include "foundation/codecs/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

inline std::string Base64Of(const std::string& bytes)
{
    char* out = nullptr;
    const int32_t length = Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &out, 1);
    std::string text(out ? out : "", out && length > 0 ? static_cast<size_t>(length) : 0);
    std::free(out);
    return text;
}
