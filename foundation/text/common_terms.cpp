// Common-substring analysis of a list of texts.
#include "foundation/text/common_terms.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/containers/sz_list.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A NUL in a ends the loop by itself, and a NUL in b differs from the non-zero byte of a, so
// neither text is read past its end.
size_t CommonRunLength(const char* a, const char* b)
{
    size_t length = 0;
    while (a[length] && a[length] == b[length])
        ++length;
    return length;
}

// The longest run starting at text that also starts somewhere in other.
size_t LongestSharedRun(const char* text, const char* other)
{
    // text must not be empty: strchr would then match the terminator of other, and at + 1 would
    // step past it.
    size_t longest = 0;
    for (const char* at = std::strchr(other, *text); at; at = std::strchr(at + 1, *text))
        longest = std::max(longest, CommonRunLength(text, at));
    return longest;
}

void AddCandidates(const char* item, const char* other, size_t minLength, CTermCountList& terms)
{
    // Every start position counts, so tails of a run become candidates too: two equal texts hello
    // with minLength 3 give hello, ello and llo.
    for (const char* start = item; *start; ++start) {
        size_t run = LongestSharedRun(start, other);
        if (run < minLength)
            continue;
        char* candidate = strndup(start, run);
        if (!candidate)
            return;
        if (terms.IndexOf(candidate) < 0) {
            // The constructor takes the buffer and nulls candidate, so the free below releases it
            // only when the term was already known.
            CTermCount* term = new CTermCount(&candidate, 0);
            if (terms.SetAt(-1, term) < 0)
                delete term;
        }
        std::free(candidate);
    }
}

// Counts an item once, however often the term occurs in it.
int32_t ItemsContaining(const CSZList& list, const char* term)
{
    int32_t termLength = static_cast<int32_t>(std::strlen(term));
    int32_t found = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.items[i] && StrFindNoCase(list.items[i], term, termLength))
            ++found;
    }
    return found;
}

}  // namespace

CTermCount::CTermCount(char** heapText, int32_t count) : count(count)
{
    char* taken = *heapText;
    *heapText = nullptr;
    if (taken) {
        const auto length = static_cast<int32_t>(std::strlen(taken));
        text.Attach(length + 1, length, &taken);
    }
}

CTermCount::~CTermCount() = default;

int32_t CTermCountList::IndexOf(const char* text) const
{
    if (!text)
        return kFoundationNotFound;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] && items[i]->text.data && AsciiCompareNoCase(items[i]->text.data, text) == 0)
            return i;
    }
    return kFoundationNotFound;
}

int CompareTermsByCount(const void* a, const void* b)
{
    const CTermCount* first = *static_cast<CTermCount* const*>(a);
    const CTermCount* second = *static_cast<CTermCount* const*>(b);
    if (first->count != second->count)
        return first->count > second->count ? kOrderBefore : kOrderAfter;
    const int32_t firstLength = first->text.length;
    const int32_t secondLength = second->text.length;
    if (firstLength != secondLength)
        return firstLength > secondLength ? kOrderBefore : kOrderAfter;
    return kOrderSame;
}

int32_t FindCommonTerms(const CSZList* list, CTermCountList* terms, int32_t minLength,
                        int32_t minCount)
{
    if (!list || !terms)
        return 0;
    // Raising the minimum to 1 keeps empty candidates out and a negative value from becoming a
    // huge size_t.
    size_t shortest = static_cast<size_t>(std::max(minLength, 1));
    for (int32_t i = 0; i + 1 < list->count; ++i) {
        for (int32_t j = i + 1; list->items[i] && j < list->count; ++j) {
            if (list->items[j])
                AddCandidates(list->items[i], list->items[j], shortest, *terms);
        }
    }
    // Counting waits until all pairs are done; new terms were added with 0, and terms the list
    // already held are recounted too.
    for (int32_t t = 0; t < terms->count; ++t) {
        CTermCount* term = terms->items[t];
        term->count = term->text.data ? ItemsContaining(*list, term->text.data) : 0;
    }
    terms->compare = CompareTermsByCount;
    // The counts have changed, so an order recorded earlier no longer holds.
    terms->sorted = 0;
    terms->Sort();
    int32_t leading = 0;
    // Counts now fall from front to back, so the first one not above minCount ends the search: 5,
    // 3, 2 with minCount 2 gives 2.
    while (leading < terms->count && terms->items[leading]->count > minCount)
        ++leading;
    return leading;
}
