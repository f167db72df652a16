// Printf-style formatting and sizes into the second counted string.
#include "foundation/text/format.h"
#include "foundation/text/size_text.h"
#include "foundation/text/sz_buf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kFormatBase = 256;
// Buffer sizes reach the formatter as int32_t, so a larger capacity is offered to it only up to
// this value.
constexpr uint32_t kFormatterLimit = std::numeric_limits<int32_t>::max();

// The buffer Format starts with: twice the format's length plus 256.
uint32_t FirstFormatSize(const char* format)
{
    // Summed in 64 bits so that doubling cannot wrap before the clamp. A format of 10 characters
    // gives 2 * 10 + 256 = 276.
    uint64_t size = 2 * uint64_t{format ? std::strlen(format) : 0} + kFormatBase;
    return static_cast<uint32_t>(std::min<uint64_t>(size, kFormatterLimit));
}

}  // namespace

uint32_t CSZBuf::FormatV(const char* format, va_list args)
{
    // The formatter needs a buffer to write into.
    if (capacity == 0 && Grow(kFormatBase) == 0)
        return length;
    for (;;) {
        int32_t size = static_cast<int32_t>(std::min(capacity, kFormatterLimit));
        va_list attempt;
        // An attempt uses up its argument list, and a second attempt may follow, so each one works
        // on a fresh copy.
        va_copy(attempt, args);
        int32_t needed = FormatBufV(data, size, format, attempt);
        va_end(attempt);
        // The count leaves out the terminator, so it must be strictly smaller than the buffer.
        // With 256 bytes and a text of 300, Grow is asked for 304 and the second pass fits.
        if (needed < size) {
            length = static_cast<uint32_t>(needed);
            return length;
        }
        // When the buffer cannot hold the whole text, keep what fitted.
        uint64_t grown = uint64_t(needed) + 4;
        if (grown > kFormatterLimit || Grow(static_cast<uint32_t>(grown)) != grown) {
            length = static_cast<uint32_t>(size - 1);
            return length;
        }
    }
}

uint32_t CSZBuf::Format(const char* format, ...)
{
    Grow(FirstFormatSize(format));
    va_list args;
    va_start(args, format);
    uint32_t result = FormatV(format, args);
    va_end(args);
    return result;
}

uint32_t CSZBuf::AppendFormat(const char* format, ...)
{
    if (!format)
        return length;
    // Formatted apart, so the arguments may point into this string's own text, which is untouched
    // until AppendBuf.
    CSZBuf text(FirstFormatSize(format));
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return AppendBuf(text);
}

uint32_t CSZBuf::AppendSize(uint32_t value, const char* unit, uint32_t scale)
{
    char shown[kSizeTextSize];
    // SizeText fills shown and returns its length before Append runs, because arguments are
    // evaluated before the call.
    return Append(static_cast<uint32_t>(SizeText(shown, value, unit, scale)), shown);
}

uint32_t CSZBuf::SetSize(uint32_t value, const char* unit, uint32_t scale)
{
    Clear();
    return AppendSize(value, unit, scale);
}
