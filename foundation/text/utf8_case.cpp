/*
 * Lower-cases text with ICU's Unicode case map when it is well-formed UTF-8, and otherwise folds
 * its ASCII letters byte by byte. LowerUtf8 first sorts out pure ASCII, malformed and oversized
 * text, which take the byte path. The same path is the fallback when ICU fails, so a caller gets a
 * string either way.
 */
#include "foundation/text/utf8_case.h"

#include "foundation/text/ascii_case.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace {

bool IsWellFormedUtf8(std::string_view text)
{
    int32_t at = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    while (at < length) {
        UChar32 c;
        // U8_NEXT moves at past the sequence itself and sets c negative when it is ill-formed.
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiToLower(c);
    return lower;
}

}  // namespace

bool HasNonAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return true;
    }
    return false;
}

std::string LowerUtf8(std::string_view text)
{
    // The size limit keeps the lengths handed to ICU, including the 16 spare bytes, within
    // int32_t.
    if (!HasNonAscii(text) || !IsWellFormedUtf8(text) || text.size() > 0x3FFFFFFF)
        return LowerAscii(text);
    // One language-neutral case map per thread, opened on first use.
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                                          ucasemap_close);
    if (!map)
        return LowerAscii(text);
    std::string lower(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; attempt++) {
        status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
        // Folding can lengthen text: U+0130 takes two bytes and its lower-case form three. ICU
        // then reports the length needed, and the second attempt uses it plus one byte for a NUL.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            lower.assign(static_cast<size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status))
            return LowerAscii(text);
        lower.resize(static_cast<size_t>(length));
        return lower;
    }
    return LowerAscii(text);
}
