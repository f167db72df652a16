// Replacing, removing and cutting characters.
#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/search.h"
#include "foundation/text/text_shape.h"
#include "foundation/foundation_result.h"

#include <cstdlib>
#include <cstring>

namespace {

// NUL after a text that got shorter; nothing is written past the old length.
int32_t EndShortened(char* buffer, int32_t newLength, int32_t oldLength)
{
    // A text that kept its length gets no NUL, because a counted buffer need not own a byte after
    // its last one.
    if (newLength < oldLength)
        buffer[newLength] = 0;
    return newLength;
}

}  // namespace

int32_t ReplaceChar(int32_t length, char* buffer, char from, char to)
{
    int32_t changed = 0;
    for (int32_t i = 0; buffer && i < length; i++) {
        if (buffer[i] == from) {
            buffer[i] = to;
            changed++;
        }
    }
    return changed;
}

int32_t ReplaceCharsOf(int32_t length, char* buffer, const char* set, char to)
{
    ByteSet members(set);
    int32_t changed = 0;
    for (int32_t i = 0; buffer && i < length; i++) {
        if (members.Has(buffer[i])) {
            buffer[i] = to;
            changed++;
        }
    }
    return changed;
}

// Both bounds are exclusive and -1 leaves a side open: low 31 with high 127 replaces the bytes 32
// to 126, and low 127 with high -1 replaces 128 to 255.
int32_t ReplaceByteRange(int32_t length, char* buffer, int low, int high, char with)
{
    int32_t changed = 0;
    for (int32_t i = 0; buffer && i < length; i++) {
        // A plain char may be negative from 0x80 on, which would put those bytes below the bounds.
        int b = static_cast<unsigned char>(buffer[i]);
        if ((low == -1 || b > low) && (high == -1 || b < high)) {
            buffer[i] = with;
            changed++;
        }
    }
    return changed;
}

int32_t RemoveCharsOf(int32_t length, char* buffer, const char* set)
{
    if (!buffer || length <= 0)
        return 0;
    ByteSet members(set);
    int32_t out = 0;
    for (int32_t in = 0; in < length; in++) {
        // out never runs ahead of in, so a byte is read before its place is written over.
        if (!members.Has(buffer[in]))
            buffer[out++] = buffer[in];
    }
    return EndShortened(buffer, out, length);
}

int32_t StrRemoveAll(char* text, int32_t count, const char* pattern)
{
    if (!text)
        return 0;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    int32_t patternLength = pattern ? static_cast<int32_t>(std::strlen(pattern)) : 0;
    if (patternLength == 0 || count < 0)
        return length;
    for (int32_t from = 0; from < length;) {
        const char* hit = MemFind(text + from, length - from, pattern, patternLength);
        if (!hit)
            break;
        int32_t at = static_cast<int32_t>(hit - text);
        int32_t removed = count < length - at ? count : length - at;
        // The extra byte carries the NUL down with the tail.
        std::memmove(text + at, text + at + removed, length - at - removed + 1);
        length -= removed;
        // Moving on one byte ends the loop even when count is 0. It also passes over a match that
        // the removal pulled to this place: "aXbXc" with pattern "X" and count 2 becomes "aXc".
        from = at + 1;
    }
    return length;
}

int TruncateAtCharsOf(char* text, const char* set, int flags)
{
    if (!text || !set || !*set)
        return 0;
    char* found = (flags & kTruncateAtLast) ? const_cast<char*>(StrRPBrk(text, set))
                                            : std::strpbrk(text, set);
    if (!found)
        return 0;
    // found is not the terminator, so found[1] is still inside the text or is its NUL. On "a/b/c"
    // with the set "/", kTruncateAtLast alone gives "a/b/", and with kTruncateDropChar added it
    // gives "a/b".
    found[(flags & kTruncateDropChar) ? 0 : 1] = 0;
    return 1;
}

int TruncateAtFirstOfSz(char* text, const char* set)
{
    return TruncateAtCharsOf(text, set, kTruncateDropChar);
}

// A null source or a max of zero or less still stores the NUL, so destination needs at least one
// byte.
char* StrCopyMax(char* destination, const char* source, int32_t max)
{
    if (!destination)
        return destination;
    int32_t n = 0;
    for (; source && n < max && source[n]; n++)
        destination[n] = source[n];
    destination[n] = 0;
    return destination;
}

int32_t ApplyBackspaces(int32_t length, char* buffer)
{
    if (!buffer || length <= 0)
        return 0;
    int32_t out = 0;
    for (int32_t in = 0; in < length; in++) {
        if (buffer[in] == '\b') {
            // A backspace with nothing kept before it just disappears: "a\b\bc" ends as "c".
            if (out > 0)
                out--;
        } else {
            buffer[out++] = buffer[in];
        }
    }
    return EndShortened(buffer, out, length);
}

int32_t LFToCRLF(int32_t length, const char* text, int32_t* size, char** out)
{
    if (!text || length < 0)
        length = 0;
    // The worst case is a text of LFs alone, which doubles; the rest leaves room for the NUL.
    int32_t capacity = 2 * length + 4;
    char* copy = static_cast<char*>(std::malloc(capacity));
    if (size)
        *size = copy ? capacity : 0;
    if (out)
        *out = copy;
    if (!copy)
        return kFoundationFailed;
    int32_t n = 0;
    for (int32_t i = 0; i < length; i++) {
        // Looks at the source, not the copy, so an LF that already follows a CR stays as it is:
        // "a\nb\r\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            copy[n++] = '\r';
        copy[n++] = text[i];
    }
    copy[n] = 0;
    // Without out nobody can take over the copy, so it is freed and only the length is of use.
    // Otherwise the caller must free it.
    if (!out)
        std::free(copy);
    return n;
}

int32_t RunsToWildcards(int32_t length, char* buffer, const char* set)
{
    if (!buffer || length <= 0)
        return 0;
    ByteSet members(set);
    int32_t out = 0;
    for (int32_t in = 0; in < length;) {
        if (!members.Has(buffer[in])) {
            buffer[out++] = buffer[in++];
            continue;
        }
        int32_t run = 0;
        for (; in < length && members.Has(buffer[in]); in++)
            run++;
        // With the set "#", "a##b#" becomes "a*b?".
        buffer[out++] = run == 1 ? '?' : '*';
    }
    return EndShortened(buffer, out, length);
}

void ClearHighBit(CBinStr& text)
{
    for (int32_t i = 0; text.data && i < text.length; i++) {
        if (static_cast<unsigned char>(text.data[i]) >= 0x80)
            text.data[i] = 0x7F;
    }
}

int32_t WordsToLines(CBinStr& text)
{
    if (!text.data || text.length <= 0)
        return text.length;
    int32_t out = 0;
    // Starting outside a run lets leading separators give an LF too: ", a b!" becomes "\na\nb\n".
    bool inRun = false;
    for (int32_t in = 0; in < text.length; in++) {
        const unsigned char c = static_cast<unsigned char>(text.data[in]);
        if ((c >= '0' && c <= '9') || IsAsciiLetter(c) || c >= 0x80) {
            text.data[out++] = static_cast<char>(c);
            inRun = false;
        } else if (!inRun) {
            text.data[out++] = '\n';
            inRun = true;
        }
    }
    text.length = EndShortened(text.data, out, text.length);
    return text.length;
}

int32_t BreakAtNonText(CBinStr& text)
{
    if (!text.data || text.length <= 0)
        return text.length;
    ByteSet punctuation(kTextPunctuation);
    int32_t out = 0;
    bool afterKept = false;
    for (int32_t in = 0; in < text.length; in++) {
        char c = text.data[in];
        // The range from '0' to 'z' also takes in the signs between digits and letters, so '_' is
        // kept although the set lacks it. '-' is in neither: "a--b" becomes "a\nb".
        if ((c >= '0' && c <= 'z') || punctuation.Has(c)) {
            text.data[out++] = c;
            afterKept = true;
        } else if (afterKept) {
            text.data[out++] = '\n';
            afterKept = false;
        }
    }
    text.length = EndShortened(text.data, out, text.length);
    return text.length;
}
