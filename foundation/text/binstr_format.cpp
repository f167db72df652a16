// Printf-style formatting into the counted string.
#include "foundation/text/binstr.h"
#include "foundation/text/format.h"

#include <cstring>
#include <limits>

namespace {

constexpr int32_t kFirstBuffer = 256;

}  // namespace

int32_t CBinStr::FormatV(const char* format, va_list args)
{
    if (capacity <= 0 && SetBufferSize(kFirstBuffer) <= 0)
        return length;
    for (;;) {
        va_list attempt;
        // Each attempt uses up its argument list, so every round works on a fresh copy of args.
        va_copy(attempt, args);
        int32_t needed = FormatBufV(data, capacity, format, attempt);
        va_end(attempt);
        // needed leaves out the zero, so it must be below capacity: 256 characters do not fit 256
        // bytes, and the next round has 260.
        if (needed < capacity) {
            length = needed;
            return length;
        }
        // When the buffer cannot hold the whole text, keep what fitted.
        if (needed > std::numeric_limits<int32_t>::max() - 4 || SetBufferSize(needed + 4) != needed + 4) {
            length = capacity - 1;
            return length;
        }
    }
}

int32_t CBinStr::Format(const char* format, ...)
{
    // Sizing the buffer first usually spares a second formatting round: a format of 20 characters
    // asks for 296 bytes.
    int64_t guess = 2 * static_cast<int64_t>(format ? std::strlen(format) : 0) + kFirstBuffer;
    // A buffer of exactly the guessed size is left as it is.
    if (guess > capacity && guess <= std::numeric_limits<int32_t>::max())
        SetBufferSize(static_cast<int32_t>(guess));
    va_list args;
    va_start(args, format);
    int32_t result = FormatV(format, args);
    va_end(args);
    return result;
}

int32_t CBinStr::AppendFormatV(const char* format, va_list args)
{
    if (!format)
        return length;
    if (capacity - length < kFirstBuffer)
        GrowFor(kFirstBuffer);
    // Without room for one character and the zero there is nothing to try.
    if (capacity - length < 2)
        return length;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        int32_t room = capacity - length;
        // length moves only once the text fits, so a retry writes over the partial text of the
        // round before.
        int32_t needed = FormatBufV(data + length, room, format, attempt);
        va_end(attempt);
        if (needed < room) {
            length += needed;
            return length;
        }
        // When the buffer cannot hold the whole text, keep what fitted.
        if (needed > std::numeric_limits<int32_t>::max() - 4 || !GrowFor(needed + 4)) {
            length = capacity - 1;
            return length;
        }
    }
}

int32_t CBinStr::AppendFormat(const char* format, ...)
{
    if (!format)
        return length;
    // Formatting into a separate string keeps arguments that point into this one readable until
    // the final Append.
    CStr text(1024);
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    return Append(text.length, text.data);
}
