// The system's own printf-style formatter (see format.h).
#include "foundation/text/format.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// Writes into the caller's buffer while there is room and counts everything,
// so the full length is known even when the output is cut.
struct Output {
    char* buffer;
    int64_t size;
    // Length of the full output so far, which may run past size. 64 bits leave room for many
    // maximal widths.
    int64_t count = 0;

    void Put(const char* text, int64_t n)
    {
        // Also covers a null %s argument, which comes with n 0 and must not be read.
        if (n <= 0)
            return;
        if (n <= 8 && count + n <= size) {
            // Most pieces are a few bytes: copying them inline beats a call.
            char* to = buffer + count;
            for (int64_t i = 0; i < n; i++)
                to[i] = text[i];
        } else if (count < size) {
            // Cuts the piece at the end of the buffer; the bytes that do not fit are still counted
            // below.
            std::memcpy(buffer + count, text, std::min(n, size - count));
        }
        count += n;
    }
    void Fill(char c, int64_t n)
    {
        // Callers pass width minus length, which is negative when the text is wider than its
        // field.
        if (n <= 0)
            return;
        if (count < size)
            std::memset(buffer + count, c, std::min(n, size - count));
        count += n;
    }
    void PutChar(char c)
    {
        if (count < size)
            buffer[count] = c;
        count++;
    }
};

struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool blank = false;
    bool alternate = false;
    bool isShort = false;
    int64_t width = 0;
    int64_t precision = -1;  // -1: none given
};

// Reads decimal digits, saturating so that a huge width cannot overflow.
int64_t ReadNumber(const char*& p)
{
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        // Capping after each digit keeps n * 10 + 9 far inside 64 bits.
        n = std::min<int64_t>(n * 10 + (*p - '0'), kMaxCount);
        p++;
    }
    return n;
}

// The two digits of each number from 00 to 99, the pair for v starting at index 2 * v.
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of value in the given base backwards, ending just before
// `end`; returns the start of the digits (equal to end for 0).
char* Digits(char* end, uint64_t value, unsigned base, const char* alphabet)
{
    char* p = end;
    if (base == 10) {
        // Takes two digits per division: 1234 writes 34, leaves 12, and the step below writes 12.
        while (value >= 100) {
            const char* pair = kDigitPairs + 2 * (value % 100);
            value /= 100;
            *--p = pair[1];
            *--p = pair[0];
        }
        if (value >= 10) {
            const char* pair = kDigitPairs + 2 * value;
            *--p = pair[1];
            *--p = pair[0];
        } else if (value) {
            *--p = static_cast<char>('0' + value);
        }
    } else {
        // Bases 16 and 8 are powers of two, so masking with base - 1 and shifting by 4 or 3 bits
        // replaces division.
        unsigned shift = base == 16 ? 4 : 3;
        while (value) {
            *--p = alphabet[value & (base - 1)];
            value >>= shift;
        }
    }
    return p;
}

void PutPadded(Output& out, const Spec& spec, const char* text, int64_t n)
{
    int64_t pad = spec.width - n;
    // Left alignment wins over the zero flag. Texts take zeros as well: %05s with ab gives 000ab.
    if (!spec.left)
        out.Fill(spec.zero ? '0' : ' ', pad);
    out.Put(text, n);
    if (spec.left)
        out.Fill(' ', pad);
}

void PutNumber(Output& out, const Spec& spec, char letter, uint64_t magnitude, bool negative)
{
    // Enough for any 64-bit value: octal needs the most, 22 digits.
    char digitBuffer[24];
    char* end = digitBuffer + sizeof digitBuffer;
    const char* alphabet = letter == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X' || letter == 'p') ? 16 : 10;
    char* digits = Digits(end, magnitude, base, alphabet);
    if (letter == 'p') {
        // Pointers are 64-bit here: 8 digits of the low half, as on a 32-bit
        // system, and all 16 when the high half is in use, so that distinct
        // pointers never print alike.
        int width = magnitude >> 32 ? 16 : 8;
        while (end - digits < width)
            *--digits = '0';
    }
    int64_t digitCount = end - digits;

    bool hasPrecision = spec.precision >= 0;
    // Digits yields nothing for 0, so the default of 1 makes 0 print as a single 0, while %.0d
    // prints no digit for it.
    int64_t precision = hasPrecision ? spec.precision : 1;
    if (magnitude == 0 && precision == 0 && letter != 'p')
        digitCount = 0;

    char prefix[2];
    int prefixLength = 0;
    if (negative)
        prefix[prefixLength++] = '-';
    else if ((letter == 'd' || letter == 'i') && (spec.plus || spec.blank))
        prefix[prefixLength++] = spec.plus ? '+' : ' ';
    // x and X are unsigned, so no sign was stored and the two bytes of prefix are enough.
    if (spec.alternate && magnitude != 0 && (letter == 'x' || letter == 'X')) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = letter;
    }
    // Octal shows its base by one more zero: 8 is 10 in octal, precision becomes 3 and the output
    // is 010. The digitCount test also keeps digits[0] from being read at the end of the buffer.
    if (spec.alternate && letter == 'o' && (digitCount == 0 || digits[0] != '0'))
        precision = std::max(precision, digitCount + 1);

    int64_t zeros = std::max<int64_t>(0, precision - digitCount);
    // The zero flag fills the field between sign and digits: %05d with -42 has a prefix of 1 and 2
    // digits, so 2 zeros give -0042. An explicit precision or left alignment turns it off.
    if (spec.zero && !spec.left && !hasPrecision)
        zeros += std::max<int64_t>(0, spec.width - (prefixLength + zeros + digitCount));
    int64_t pad = spec.width - (prefixLength + zeros + digitCount);

    if (!spec.left)
        out.Fill(' ', pad);
    out.Put(prefix, prefixLength);
    out.Fill('0', zeros);
    out.Put(digits, digitCount);
    if (spec.left)
        out.Fill(' ', pad);
}

}  // namespace

int32_t FormatBufV(char* buffer, int32_t size, const char* format, va_list args)
{
    if (size <= 0)
        return kFoundationFailed;
    if (!format)
        format = "";
    va_list ap;
    va_copy(ap, args);
    Output out{buffer, size};
    const char* p = format;
    for (;;) {
        // Literal runs in log formats are short: a plain loop beats a call.
        const char* percent = p;
        for (int scanned = 0; *percent && *percent != '%' && scanned < 16; scanned++)
            percent++;
        // The short scan gave up after 16 characters; strchr finds the next percent sign or
        // returns null when only literal text is left.
        if (*percent && *percent != '%')
            percent = std::strchr(percent, '%');
        if (!percent || !*percent) {
            out.Put(p, percent ? percent - p : static_cast<int64_t>(std::strlen(p)));
            break;
        }
        out.Put(p, percent - p);
        p = percent + 1;

        Spec spec;
        // Flags come in any order and may repeat. A leading 0 is taken here, so in %08d the width
        // read next is 8.
        for (;; p++) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.blank = true;
            else if (*p == '#')
                spec.alternate = true;
            else if (*p != '\'')
                break;
        }
        if (*p == '*') {
            int width = va_arg(ap, int);
            if (width < 0) {
                spec.left = true;
                // A negative width means left alignment. Negating in 64 bits keeps the smallest
                // int from overflowing.
                spec.width = std::min(-static_cast<int64_t>(width), kMaxCount);
            } else {
                spec.width = width;
            }
            p++;
        } else {
            spec.width = ReadNumber(p);
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                int precision = va_arg(ap, int);
                // A negative precision argument counts as none given.
                spec.precision = precision < 0 ? -1 : precision;
                p++;
            } else {
                spec.precision = ReadNumber(p);
            }
        }
        if (*p == 'h') {
            spec.isShort = true;
            p++;
        } else if (*p == 'l') {
            p++;
            if (*p == 'l')
                p++;
        }

        char letter = *p;
        if (!letter)
            break;  // a conversion cut off by the end of the format outputs nothing
        p++;
        switch (letter) {
        case 'D':
            letter = 'd';
            // The capital forms mean long, so an h before them has no effect.
            spec.isShort = false;
            [[fallthrough]];
        case 'd':
        case 'i': {
            int32_t value = va_arg(ap, int);
            // h keeps the low 16 bits with their sign: 40000 becomes -25536.
            if (spec.isShort)
                value = static_cast<int16_t>(value);
            // Negated in 64 bits, since the magnitude of the smallest int, 2147483648, does not
            // fit in 32 signed bits.
            uint64_t magnitude = value < 0 ? 0 - static_cast<int64_t>(value) : value;
            PutNumber(out, spec, letter, magnitude, value < 0);
            break;
        }
        case 'O':
        case 'U':
            letter = letter == 'O' ? 'o' : 'u';
            spec.isShort = false;
            [[fallthrough]];
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint32_t value = va_arg(ap, unsigned);
            if (spec.isShort)
                value = static_cast<uint16_t>(value);
            PutNumber(out, spec, letter, value, false);
            break;
        }
        case 'p':
            PutNumber(out, spec, letter, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false);
            break;
        case 'c': {
            // A zero character is output and counted like any other, so the result can hold a NUL
            // before its end.
            char c = static_cast<char>(va_arg(ap, int));
            PutPadded(out, spec, &c, 1);
            break;
        }
        case 's': {
            // A null text is output as an empty one (still padded to the width).
            const char* text = va_arg(ap, const char*);
            int64_t n = 0;
            // With a precision, strnlen reads at most that many bytes, so the text needs no
            // terminator within them.
            if (text)
                n = spec.precision >= 0 ? static_cast<int64_t>(strnlen(text, spec.precision))
                                        : static_cast<int64_t>(std::strlen(text));
            PutPadded(out, spec, text, n);
            break;
        }
        case '%':
            PutPadded(out, spec, "%", 1);
            break;
        default:
            // Flags, width and precision read before an unknown letter are dropped.
            out.PutChar(letter);
            break;
        }
    }
    va_end(ap);
    // Output cut at size 8 gets its NUL at index 7, over the last byte copied; 5 bytes of output
    // get it at index 5.
    buffer[std::min<int64_t>(out.count, size - 1)] = 0;
    return static_cast<int32_t>(std::min(out.count, kMaxCount));
}
