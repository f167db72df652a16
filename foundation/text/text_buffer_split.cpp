// Cutting the text of a CTextBuffer into items in place.
#include "foundation/text/byte_set.h"
#include "foundation/text/search.h"
#include "foundation/text/text_buffer.h"

#include <cstring>

namespace {

// The split's separator characters; a NUL inside the text separates too.
class SeparatorSet {
public:
    explicit SeparatorSet(const char* set) : set_(set) {}
    bool Has(char c) const { return c == 0 || set_.Has(c); }

private:
    ByteSet set_;
};

}  // namespace

void CTextBuffer::Split(const char* nameSeparator, const char* separatorSet, const char* continuation)
{
    separators.Set(separatorSet ? static_cast<int32_t>(std::strlen(separatorSet)) : 0, separatorSet);
    if (!data || length <= 0)
        return;
    if (nameSeparator && *nameSeparator)
        SplitFields(nameSeparator, separatorSet, continuation);
    else
        SplitLines(separatorSet, continuation);
}

void CTextBuffer::Terminate(char* at)
{
    if (at < data + length || capacity > length)
        *at = 0;
}

void CTextBuffer::SplitFields(const char* nameSeparator, const char* separatorSet, const char* continuation)
{
    SeparatorSet isSeparator(separatorSet);
    ByteSet continues(continuation);
    int32_t nameLength = static_cast<int32_t>(std::strlen(nameSeparator));
    char* end = data + length;
    char* position = data;
    while (position < end) {
        char* segmentEnd = position;
        while (segmentEnd < end && !isSeparator.Has(*segmentEnd))
            ++segmentEnd;
        const char* name = MemFind(position, static_cast<int32_t>(segmentEnd - position), nameSeparator, nameLength);
        if (!name) {
            position = segmentEnd + 1;
            continue;
        }
        // The field ends at the first separator followed by a byte that
        // neither separates nor continues the field; the byte after the
        // text counts as a separator.
        char* fieldEnd = end;
        for (char* at = segmentEnd; at < end; ++at) {
            char next = at + 1 < end ? at[1] : 0;
            if (isSeparator.Has(*at) && !isSeparator.Has(next) && !continues.Has(next)) {
                fieldEnd = at;
                break;
            }
        }
        char* last = fieldEnd - 1;
        while (last > position && isSeparator.Has(*last))
            --last;
        Terminate(last + 1);
        AddItem(position);
        position = last + 2;
        while (position < end && isSeparator.Has(*position))
            ++position;
    }
}

// Lines are moved down over the line breaks and continuation characters that
// unfolding removes, in one pass, so a text of many folded lines costs no
// more than one of few.
void CTextBuffer::SplitLines(const char* separatorSet, const char* continuation)
{
    SeparatorSet isSeparator(separatorSet);
    ByteSet continues(continuation);
    char* end = data + length;
    char* read = data;
    char* write = data;
    while (read < end) {
        char* line = write;
        for (;;) {
            while (read < end && !isSeparator.Has(*read))
                *write++ = *read++;
            while (read < end && isSeparator.Has(*read))
                ++read;
            if (read < end && continues.Has(*read)) {
                ++read;
                continue;
            }
            break;
        }
        Terminate(write);
        AddItem(line);
        ++write;
    }
    // What unfolding moved away leaves a tail of stale bytes.
    if (write < end)
        std::memset(write, 0, end - write);
}
