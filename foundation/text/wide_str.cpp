// UTF-16 text and its conversions to and from the Windows-1252 code page,
// done by an ICU converter (one per thread, since converters keep state).
#include "foundation/text/wide_str.h"

#include "foundation/text/ascii_case.h"
#include "foundation/foundation_result.h"

#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Owns one ICU converter. If opening fails the handle stays null, and because the object is built
// once per thread, conversions on that thread keep returning 0.
class CodePageConverter {
public:
    CodePageConverter()
    {
        UErrorCode error = U_ZERO_ERROR;
        handle_ = ucnv_open("windows-1252", &error);
        if (U_FAILURE(error)) {
            handle_ = nullptr;
            return;
        }
        // Unmappable characters: the table's nearest equivalents, else '?'.
        ucnv_setSubstChars(handle_, "?", 1, &error);
        ucnv_setFallback(handle_, true);
    }
    ~CodePageConverter()
    {
        if (handle_)
            ucnv_close(handle_);
    }
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    UConverter* Get() { return handle_; }

private:
    UConverter* handle_ = nullptr;
};

UConverter* CodePage()
{
    thread_local CodePageConverter converter;
    return converter.Get();
}

int32_t WideLength(const char16_t* text)
{
    return static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}

// The result of an ICU conversion as the callers expect it: with capacity 0 the
// size needed, otherwise the count written or 0 on any failure.
int32_t ConversionResult(int32_t count, int32_t capacity, UErrorCode error)
{
    // Asked to size a result, ICU reports a buffer overflow along with the count needed, so that
    // error is the expected answer here.
    if (capacity == 0)
        return error == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(error) ? count : 0;
    // A buffer filled exactly, with no room for a NUL, gives a warning that U_SUCCESS accepts. The
    // count is therefore valid, but the output may lack a terminator.
    return U_SUCCESS(error) ? count : 0;
}

}  // namespace

int32_t AnsiToWide(const char* text, int32_t textLength, char16_t* wideOut, int32_t wideCapacity)
{
    if (!text || textLength == 0 || wideCapacity < 0 || (wideCapacity > 0 && !wideOut))
        return 0;
    // The added one takes in the NUL: "abc" with length -1 converts four bytes and returns 4.
    if (textLength < 0)
        textLength = static_cast<int32_t>(std::strlen(text)) + 1;
    UConverter* converter = CodePage();
    if (!converter)
        return 0;
    UErrorCode error = U_ZERO_ERROR;
    int32_t count = ucnv_toUChars(converter, wideCapacity ? wideOut : nullptr, wideCapacity, text,
                                  textLength, &error);
    return ConversionResult(count, wideCapacity, error);
}

int32_t WideToAnsi(const char16_t* wide, int32_t wideLength, char* out, int32_t outCapacity)
{
    if (!wide || wideLength == 0 || outCapacity < 0 || (outCapacity > 0 && !out))
        return 0;
    if (wideLength < 0)
        wideLength = WideLength(wide) + 1;
    UConverter* converter = CodePage();
    if (!converter)
        return 0;
    UErrorCode error = U_ZERO_ERROR;
    int32_t count = ucnv_fromUChars(converter, outCapacity ? out : nullptr, outCapacity, wide,
                                    wideLength, &error);
    return ConversionResult(count, outCapacity, error);
}

CWideStr::CWideStr(const char16_t* text)
{
    SetW(text);
}

CWideStr::CWideStr(int32_t maxLength, const char16_t* text)
{
    SetW(text);
    // The copy itself is not cut, so after shortening the NUL stands at the end of the full text
    // and not at wide[length]. Code that reads wide must go by length.
    if (maxLength < length)
        length = maxLength < 0 ? 0 : maxLength;
}

CWideStr::~CWideStr()
{
    std::free(wide);
    std::free(ansi);
}

void CWideStr::SetW(const char16_t* text)
{
    // The old buffers go before the new text is read, so text must not point into this object's
    // own wide.
    std::free(wide);
    std::free(ansi);
    wide = nullptr;
    ansi = nullptr;
    length = 0;
    ansiLength = 0;
    if (!text)
        return;
    int32_t count = WideLength(text);
    wide = static_cast<char16_t*>(std::malloc((count + 1) * sizeof(char16_t)));
    // A failed allocation leaves the object empty, with a null pointer and length 0, just as a
    // null text does.
    if (!wide)
        return;
    std::memcpy(wide, text, (count + 1) * sizeof(char16_t));
    length = count;
}

int CWideStr::CompareNoCase(const char16_t* text, int32_t count) const
{
    if (!wide)
        return text ? kOrderAfter : kOrderSame;
    if (!text)
        return kOrderBefore;
    auto fold = [](char16_t c) -> char16_t { return c < 0x80 ? AsciiToLower(static_cast<char>(c)) : c; };
    // The shorter bound decides, so a longer text can still compare equal: "ab" held here against
    // "abc" with count 3 checks two units and gives kOrderSame. A zero or negative count also
    // gives kOrderSame.
    int32_t n = count < length ? count : length;
    for (int32_t i = 0; i < n; i++) {
        char16_t a = fold(wide[i]);
        char16_t b = fold(text[i]);
        if (a != b)
            return a < b ? kOrderBefore : kOrderAfter;
        // Both units are zero here. Stopping keeps the loop from reading text beyond its
        // terminator.
        if (a == 0)
            break;
    }
    return kOrderSame;
}

char* CWideStr::GetAnsiEx(int32_t* ansiLengthOut, int32_t max, char* copyTo)
{
    // The previous copy is freed on every call, so a pointer returned earlier by GetAnsiEx or
    // GetAnsi is no longer valid afterwards.
    std::free(ansi);
    ansi = nullptr;
    ansiLength = 0;
    // The first call measures and the second writes. An empty or null wide text measures 0, so the
    // function then returns null and not an empty string.
    int32_t needed = WideToAnsi(wide, length, nullptr, 0);
    if (needed > 0) {
        // The extra byte is for the NUL, which the conversion has no room to write when given
        // exactly needed bytes.
        char* buffer = static_cast<char*>(std::malloc(needed + 1));
        if (buffer && WideToAnsi(wide, length, buffer, needed) == needed) {
            buffer[needed] = 0;
            ansi = buffer;
            ansiLength = needed;
        } else {
            std::free(buffer);
        }
    }
    if (ansiLengthOut)
        *ansiLengthOut = ansiLength;
    // copyTo must hold max + 1 bytes. With no 8-bit copy ansiLength is 0, so the loop does not
    // touch the null ansi and copyTo becomes an empty string.
    if (max >= 0 && copyTo) {
        int32_t i = 0;
        for (; i < max && i < ansiLength && ansi[i]; i++)
            copyTo[i] = ansi[i];
        copyTo[i] = 0;
    }
    return ansi;
}

char* CWideStr::GetAnsi()
{
    return GetAnsiEx(nullptr, -1, nullptr);
}

std::string AnsiToUtf8(std::string_view text)
{
    std::u16string wide(text.size(), u'\0');
    // One unit per byte means the input size is enough room. A result of 0, from empty input or a
    // failed conversion, shrinks wide to nothing and yields an empty string.
    wide.resize(static_cast<size_t>(
        AnsiToWide(text.data(), static_cast<int32_t>(text.size()), wide.data(), static_cast<int32_t>(wide.size()))));
    std::string out;
    for (const char16_t unit : wide) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Windows-1252 maps to no surrogates, so three bytes are the longest form needed. Byte
            // 0x80 becomes U+20AC and is written as E2 82 AC.
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}
