// Bentley-McIlroy quicksort ("Engineering a Sort Function", 1993): median of
// three (of nine for large ranges) pivot, three-way partition that gathers the
// elements equal to the pivot, insertion sort for small or already ordered
// ranges.
#include "foundation/containers/sort_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Chosen once per sort from the element size and the base address. OneWord lets the swap of a
// single 4-byte element skip the loop.
enum class SwapKind { Bytes, Words, OneWord };

// Holds what stays fixed during one sort, so the recursion passes only a range. Addresses are char
// pointers and advance by size_, since the element type is unknown here.
class Sorter {
public:
    Sorter(size_t size, SwapKind kind, void* context, ContextCompare compare)
        : size_(size), kind_(kind), context_(context), compare_(compare)
    {
    }

    void Sort(char* base, size_t count) const;

private:
    size_t size_;
    SwapKind kind_;
    void* context_;
    ContextCompare compare_;

    int Compare(const char* a, const char* b) const { return compare_(context_, a, b); }
    void Swap(char* a, char* b) const { SwapBytes(a, b, size_); }
    void SwapBytes(char* a, char* b, size_t bytes) const;
    char* Median(char* a, char* b, char* c) const;
    void InsertionSort(char* base, size_t count) const;
};

// Reads both words before writing either, so a and b may be the same address. Copying through
// memcpy asks nothing of the type or alignment of the elements.
void SwapWord(char* a, char* b)
{
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(a, &y, 4);
    std::memcpy(b, &x, 4);
}

void Sorter::SwapBytes(char* a, char* b, size_t bytes) const
{
    switch (kind_) {
    case SwapKind::OneWord:
        if (bytes == 4) {
            SwapWord(a, b);
            return;
        }
        // Moving a run of equal elements can pass 0, 8 or more bytes, which the word loop handles.
        [[fallthrough]];
    case SwapKind::Words:
        for (size_t i = 0; i < bytes; i += 4)
            SwapWord(a + i, b + i);
        return;
    case SwapKind::Bytes:
        for (size_t i = 0; i < bytes; ++i)
            std::swap(a[i], b[i]);
        return;
    }
}

char* Sorter::Median(char* a, char* b, char* c) const
{
    if (Compare(a, b) < 0)
        return Compare(b, c) < 0 ? b : (Compare(a, c) < 0 ? c : a);
    return Compare(b, c) > 0 ? b : (Compare(a, c) < 0 ? a : c);
}

// Each element sinks until the one before it is not greater. Equal neighbours do not trade places,
// and the test against base ends the walk at the start of the range.
void Sorter::InsertionSort(char* base, size_t count) const
{
    char* end = base + count * size_;
    for (char* next = base + size_; next < end; next += size_)
        for (char* at = next; at > base && Compare(at - size_, at) > 0; at -= size_)
            Swap(at, at - size_);
}

void Sorter::Sort(char* base, size_t count) const
{
    while (count > 1) {
        if (count < 7) {
            InsertionSort(base, count);
            return;
        }
        char* pivot = base + (count / 2) * size_;
        if (count > 7) {
            char* first = base;
            char* last = base + (count - 1) * size_;
            if (count > 40) {
                // With 41 elements step spans 5 of them, and the medians come from elements 0, 5,
                // 10, then 15, 20, 25, then 30, 35, 40.
                size_t step = (count / 8) * size_;
                first = Median(first, first + step, first + 2 * step);
                pivot = Median(pivot - step, pivot, pivot + step);
                last = Median(last - 2 * step, last - step, last);
            }
            pivot = Median(first, pivot, last);
        }
        // The pivot waits at base, where neither scan reaches it, so the comparisons below can use
        // base until the equal runs are moved.
        Swap(base, pivot);

        // [base+size, equalLow) and (equalHigh, end) collect elements equal to
        // the pivot; low and high scan towards each other.
        char* equalLow = base + size_;
        char* low = equalLow;
        char* high = base + (count - 1) * size_;
        char* equalHigh = high;
        bool exchanged = false;
        for (;;) {
            int result;
            while (low <= high && (result = Compare(low, base)) <= 0) {
                if (result == 0) {
                    exchanged = true;
                    Swap(equalLow, low);
                    equalLow += size_;
                }
                low += size_;
            }
            while (low <= high && (result = Compare(high, base)) >= 0) {
                if (result == 0) {
                    exchanged = true;
                    Swap(high, equalHigh);
                    equalHigh -= size_;
                }
                high -= size_;
            }
            if (low > high)
                break;
            Swap(low, high);
            exchanged = true;
            low += size_;
            high -= size_;
        }
        // Nothing moved: the range is (nearly) in order already.
        if (!exchanged) {
            InsertionSort(base, count);
            return;
        }

        // Move the equal runs from both ends into the middle.
        char* end = base + count * size_;
        // Ints 3 8 5 5 1 9 5 with pivot 5 stand here as 5 5 1 3 8 9 5: two equal, two less, two
        // greater, one equal. Each exchange covers only the shorter of two neighbouring runs,
        // which gives 1 3 5 5 5 9 8.
        size_t run = std::min<size_t>(equalLow - base, low - equalLow);
        SwapBytes(base, low - run, run);
        run = std::min<size_t>(equalHigh - high, end - equalHigh - size_);
        SwapBytes(low, end - run, run);

        // Elements equal to the pivot are in their final place and belong to neither part, so a
        // range of equal elements ends here with both counts 0.
        size_t lessCount = (low - equalLow) / size_;
        size_t greaterCount = (equalHigh - high) / size_;
        char* greater = end - greaterCount * size_;
        // Recurse into the smaller part and loop on the larger one, so the
        // stack depth stays logarithmic whatever the input.
        if (lessCount <= greaterCount) {
            Sort(base, lessCount);
            base = greater;
            count = greaterCount;
        } else {
            Sort(greater, greaterCount);
            count = lessCount;
        }
    }
}

}  // namespace

void SortWithContext(void* base, size_t count, size_t size, void* context, ContextCompare compare)
{
    if (count < 2 || size == 0 || !base || !compare)
        return;
    SwapKind kind = SwapKind::Bytes;
    // The word kinds advance 4 bytes at a time, so a size such as 6 must go byte by byte or the
    // swap would run past the element.
    if (reinterpret_cast<uintptr_t>(base) % 4 == 0 && size % 4 == 0)
        kind = size == 4 ? SwapKind::OneWord : SwapKind::Words;
    Sorter(size, kind, context, compare).Sort(static_cast<char*>(base), count);
}
