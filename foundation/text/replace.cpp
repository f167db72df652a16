// Search, replace and span removal on the counted string's own bytes.
#include "foundation/text/binstr.h"

#include "foundation/text/binstr_take.h"
#include "foundation/text/replace_in_place.h"
#include "foundation/text/search.h"
#include "foundation/text/text_remove.h"

#include <cstdlib>
#include <cstring>

namespace {

// The default finder. strstr stops at the first NUL, so text behind an embedded NUL is not
// searched, and the pattern must be zero-terminated.
const char* FindExact(const char* text, const char* pattern)
{
    return std::strstr(text, pattern);
}

// Appends every piece or nothing: on a failed allocation the string is cut back
// to its length before the first piece.
class AllOrNothingAppender {
public:
    // Remembers the length at construction, so it has to be made before the first piece is
    // appended; Finish cuts back to this point.
    explicit AllOrNothingAppender(CBinStr& target) : target_(target), startLength_(target.length) {}

    void Append(int32_t count, const char* bytes)
    {
        // After one failure later pieces are dropped too; otherwise the result could have a gap in
        // the middle.
        if (failed_ || count <= 0)
            return;
        int32_t before = target_.length;
        // The expected length is summed in 64 bits, so it cannot wrap when the two lengths
        // together pass the int32_t range.
        if (target_.AppendRaw(count, bytes) != static_cast<int64_t>(before) + count)
            failed_ = true;
    }

    // Bytes appended, or 0 after a failure (the string then is as it was).
    int32_t Finish()
    {
        if (failed_) {
            target_.length = startLength_;
            // The string may have had no buffer at the start and got none since.
            if (target_.data)
                target_.data[startLength_] = 0;
            return 0;
        }
        // This is 0 as well when all pieces were empty, so a caller can read 0 as failure only if
        // it knows that something had to be appended.
        return target_.length - startLength_;
    }

private:
    CBinStr& target_;
    int32_t startLength_;
    bool failed_ = false;
};

// Appends data with every exact occurrence of the pattern replaced.
int32_t AppendWithReplacements(CBinStr& target, int32_t length, const char* data,
                               int32_t patternLength, const char* pattern,
                               int32_t replacementLength, const char* replacement)
{
    // Copies the stretch before each hit, then the replacement, and at last the tail. With "-"
    // replaced by "+-", "a-b" is appended as "a", "+-", "b", and the result is 4.
    if (!data || length <= 0)
        return 0;
    if (!replacement || replacementLength < 0) {
        replacement = "";
        replacementLength = 0;
    }
    AllOrNothingAppender appender(target);
    const char* end = data + length;
    const char* from = data;
    // A null or empty pattern finds nothing here, so the data is appended unchanged. The search
    // resumes behind the hit, so occurrences do not overlap: "aaa" holds "aa" once.
    while (const char* hit = MemFind(from, static_cast<int32_t>(end - from), pattern, patternLength)) {
        appender.Append(static_cast<int32_t>(hit - from), from);
        appender.Append(replacementLength, replacement);
        from = hit + patternLength;
    }
    appender.Append(static_cast<int32_t>(end - from), from);
    return appender.Finish();
}

}  // namespace

// An empty text is never found, because MemFindNoCase turns down a pattern length of 0; it returns
// null for a string without data too.
const char* CBinStr::FindNoCase(const char* text) const
{
    if (!text)
        return nullptr;
    return MemFindNoCase(data, length, text, static_cast<int32_t>(std::strlen(text)));
}

// Takes one of three ways by length: an equal replacement is written over each hit, a shorter one
// closes the text up in place, a longer one goes through a second buffer. Returns the number of
// replacements. A finder must accept zero-terminated text and return a pointer into it or null.
int CBinStr::ReplaceAll(int32_t patternLength, const char* pattern, int32_t replacementLength,
                        const char* replacement, StrFinder finder)
{
    if (!data || !pattern || patternLength <= 0)
        return 0;
    if (!finder)
        finder = FindExact;
    if (!replacement || replacementLength < 0) {
        replacement = "";
        replacementLength = 0;
    }
    char* const end = data + length;
    // The finder sees zero-terminated text; an occurrence must lie within the length.
    auto next = [&](const char* from) -> char* {
        const char* hit = finder(from, pattern);
        if (!hit || hit + patternLength > end)
            return nullptr;
        // Turns the finder's const pointer into a writable one by way of its offset in data.
        return data + (hit - data);
    };

    int count = 0;
    if (replacementLength == patternLength) {
        // Resuming behind the bytes just written keeps a replacement that contains the pattern
        // from being matched again.
        for (char* hit = next(data); hit; hit = next(hit + patternLength)) {
            std::memcpy(hit, replacement, replacementLength);
            count++;
        }
        return count;
    }

    if (replacementLength < patternLength) {
        // With "XX" replaced by "-", "aXXbXXc" shrinks from 7 bytes to the 5 of "a-b-c". Only
        // length needs an update, as the buffer stays the same.
        InPlaceReplaceResult result =
            ReplaceInPlace(data, end, next, patternLength, replacement, replacementLength);
        length = static_cast<int32_t>(result.end - data);
        return result.count;
    }

    // Longer replacement: build the result in one new buffer.
    char* first = next(data);
    // Without a hit no second buffer is needed.
    if (!first)
        return 0;
    CBinStr built(capacity);
    AllOrNothingAppender appender(built);
    const char* read = data;
    // The first hit is already known and is used as it is; later searches start at read, which
    // lies in the old text, so inserted replacements are not searched.
    for (char* hit = first; hit; hit = next(read)) {
        appender.Append(static_cast<int32_t>(hit - read), read);
        appender.Append(replacementLength, replacement);
        read = hit + patternLength;
        count++;
    }
    appender.Append(static_cast<int32_t>(end - read), read);
    // The replacement is longer than a pattern of at least one byte, so a finished result is never
    // empty and 0 can only mean failure.
    if (appender.Finish() == 0)
        return 0;  // out of memory: the string stays as it was
    // Reached only with a complete result, so this string never holds a half-replaced text.
    TakeBuffer(*this, built);
    return count;
}

// A null replacement counts as empty, which removes the pattern.
int CBinStr::ReplaceAllSz(int32_t patternLength, const char* pattern, const char* replacement,
                          StrFinder finder)
{
    int32_t replacementLength = replacement ? static_cast<int32_t>(std::strlen(replacement)) : 0;
    return ReplaceAll(patternLength, pattern, replacementLength, replacement, finder);
}

int CBinStr::Replace(const char* pattern, const char* replacement)
{
    return ReplaceWith(pattern, replacement, FindExact);
}

// An empty pattern gets length 0, for which ReplaceAll replaces nothing and returns 0.
int CBinStr::ReplaceWith(const char* pattern, const char* replacement, StrFinder finder)
{
    if (!pattern)
        return 0;
    return ReplaceAllSz(static_cast<int32_t>(std::strlen(pattern)), pattern, replacement, finder);
}

// A result of 0 has two meanings: the helper reported zero, or the string's length is now 0.
int32_t CBinStr::RemoveAllNoCase(int32_t patternLength, const char* pattern)
{
    return RemoveAllNoCaseIn(data, &length, pattern, patternLength) ? length : 0;
}

// Returns the number of bytes appended, not the new length of the string.
int32_t CBinStr::AppendReplaced(const char* text, int32_t patternLength, const char* pattern,
                                int32_t replacementLength, const char* replacement)
{
    if (!text)
        return 0;
    return AppendWithReplacements(*this, static_cast<int32_t>(std::strlen(text)), text, patternLength,
                                  pattern, replacementLength, replacement);
}

int32_t CBinStr::AppendReplacedSz(const char* text, const char* pattern, const char* replacement)
{
    // A null pattern becomes length 0, which matches nothing, so the text is appended as it is.
    int32_t patternLength = pattern ? static_cast<int32_t>(std::strlen(pattern)) : 0;
    int32_t replacementLength = replacement ? static_cast<int32_t>(std::strlen(replacement)) : 0;
    return AppendReplaced(text, patternLength, pattern, replacementLength, replacement);
}

// The count is taken from the caller, so bytes may hold NULs.
int32_t CBinStr::AppendReplacedN(int32_t count, const char* bytes, int32_t patternLength,
                                 const char* pattern, int32_t replacementLength,
                                 const char* replacement)
{
    return AppendWithReplacements(*this, count, bytes, patternLength, pattern, replacementLength,
                                  replacement);
}

int32_t CBinStr::RemoveBetween(int32_t startLength, const char* start, int32_t endLength,
                               const char* end, char fill, int caseSensitive)
{
    // The helper gets the address of length to update it, but only a copy of the data pointer, so
    // the string keeps its buffer.
    return RemoveSpansIn(data, &length, startLength, start, endLength, end, fill, caseSensitive);
}

int32_t CBinStr::RemoveBetweenChars(char open, char close)
{
    return RemoveCharSpansIn(data, &length, open, close);
}
