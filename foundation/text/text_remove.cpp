/*
 * Cuts matched text out of a counted byte buffer in place, or overwrites it with a fill byte. The
 * removers make one pass from left to right: a read position runs ahead in bytes still unchanged,
 * while a write position collects what stays. Removal by marks asks FindSpan for one span at a
 * time, starting after the last one, and FindSpan makes its searches through FindMark. Text that a
 * removal joins together is not searched again.
 */
#include "foundation/text/text_remove.h"

#include "foundation/text/search.h"
#include "foundation/foundation_result.h"

#include <cstring>

int32_t RemoveAllNoCaseIn(char* data, int32_t* length, const char* pattern, int32_t patternLength)
{
    if (!data || *length <= 0 || !pattern || patternLength <= 0)
        return 0;
    const char* const end = data + *length;
    const char* read = data;
    char* write = data;
    int32_t removed = 0;
    // The search covers only the bytes from read on, so a pattern formed by a removal stays:
    // taking "ab" out of "aabb" leaves "ab".
    while (const char* hit = MemFindNoCase(read, static_cast<int32_t>(end - read), pattern, patternLength)) {
        std::memmove(write, read, hit - read);
        write += hit - read;
        read = hit + patternLength;
        removed++;
    }
    if (!removed)
        return 0;
    std::memmove(write, read, end - read);
    *length = static_cast<int32_t>(write - data + (end - read));
    // At least one byte was removed, so the NUL lies inside the old length.
    data[*length] = 0;
    return removed;
}

namespace {

// Offset of a mark within data[from, to), or -1.
int32_t FindMark(const char* data, int32_t from, int32_t to, const char* mark, int32_t markLength,
                 int caseSensitive, const int32_t* table)
{
    // caseSensitive is asked first, so a table handed in along with it is ignored.
    const char* hit = caseSensitive ? MemFind(data + from, to - from, mark, markLength)
                      : table       ? SkipSearchNoCase(data + from, to - from, mark, markLength, table)
                                    : MemFindNoCase(data + from, to - from, mark, markLength);
    return hit ? static_cast<int32_t>(hit - data) : kFoundationNotFound;
}

}  // namespace

int FindSpan(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
             int32_t endLength, const char* end, int caseSensitive, const int32_t* startTable,
             const int32_t* endTable, int32_t* spanStart, int32_t* spanEnd)
{
    if (!data || !start || !end || startLength <= 0 || endLength <= 0 || from < 0 || from >= size)
        return 0;
    // A single table is dropped, so both marks are searched in the same way.
    if (!startTable || !endTable)
        startTable = endTable = nullptr;
    int32_t first = FindMark(data, from, size, start, startLength, caseSensitive, startTable);
    if (first < 0)
        return 0;
    int32_t endMark = FindMark(data, first + startLength, size, end, endLength, caseSensitive, endTable);
    if (endMark < 0)
        return 0;
    // These searches stop at the end mark, so the last start mark before it wins. In "<a<b>c" with
    // the marks "<" and ">", first goes from 0 to 2 and the span is 2 to 5, "<b>".
    for (int32_t inner; (inner = FindMark(data, first + startLength, endMark, start, startLength, caseSensitive,
                                          startTable)) >= 0;)
        first = inner;
    *spanStart = first;
    *spanEnd = endMark + endLength;
    return 1;
}

int32_t RemoveSpansIn(char* data, int32_t* length, int32_t startLength, const char* start,
                      int32_t endLength, const char* end, char fill, int caseSensitive)
{
    const int32_t size = *length;
    if (!data || size <= 0 || !start || !end || startLength <= 0 || endLength <= 0)
        return 0;
    // Long texts searched without case use skip tables built once for both marks.
    constexpr int32_t kSkipSearchFrom = 1024;
    const bool useTables = !caseSensitive && size >= kSkipSearchFrom;
    int32_t startTable[kSkipTableSize];
    int32_t endTable[kSkipTableSize];
    if (useTables) {
        BuildSkipTableNoCase(start, startLength, startTable);
        BuildSkipTableNoCase(end, endLength, endTable);
    }

    int32_t count = 0;
    int32_t read = 0;   // first byte not yet kept
    int32_t write = 0;  // where kept bytes go when spans are removed
    int32_t spanStart = 0;
    int32_t spanEnd = 0;
    while (FindSpan(data, size, read, startLength, start, endLength, end, caseSensitive,
                    useTables ? startTable : nullptr, useTables ? endTable : nullptr, &spanStart, &spanEnd)) {
        // The filled bytes lie behind read from here on, so a fill that equals a mark's byte
        // cannot begin or end a later span.
        if (fill) {
            std::memset(data + spanStart, fill, spanEnd - spanStart);
        } else {
            // Only the bytes between two spans move. With the marks "<" and ">", "a<b>c<d>e" has
            // write 1 and read 4 after the first span, 2 and 8 after the second, and the tail then
            // makes it "ace".
            std::memmove(data + write, data + read, spanStart - read);
            write += spanStart - read;
        }
        read = spanEnd;
        count++;
    }
    if (!fill && count > 0) {
        std::memmove(data + write, data + read, size - read);
        *length = write + (size - read);
        data[*length] = 0;
    }
    return count;
}

// spanStart is an output position, so a close byte drops a whole span by setting write back to it.
// Spans do not nest: with '(' and ')', "(a(b)c)" becomes "(ac)", because the last ')' finds no
// open span and is kept.
int32_t RemoveCharSpansIn(char* data, int32_t* length, char open, char close)
{
    if (!data || *length <= 0)
        return 0;
    int32_t count = 0;
    int32_t write = 0;
    int32_t spanStart = -1;  // output position of the open byte of the current span
    for (int32_t read = 0; read < *length; read++) {
        char c = data[read];
        if (c == open) {
            // A second open byte leaves the earlier span unclosed and in the text.
            spanStart = write;
            data[write++] = c;
        } else if (c == close && spanStart >= 0) {
            write = spanStart;
            spanStart = -1;
            count++;
        } else {
            data[write++] = c;
        }
    }
    *length = write;
    data[*length] = 0;
    return count;
}
