/*
 * Stores, searches, sorts and frees a growable array of heap strings, taking its default
 * comparisons from the table that Order returns. Strings handed over singly go through Store,
 * which owns them from then on and enlarges the array, while Attach takes over a whole array. A
 * null item is a valid entry: it counts, but searches skip it. Slots from count up to capacity
 * stay null; SetTextAt relies on that, and the removing methods restore it. QSort, Unique,
 * SetTextAt and Attach finish by calling ItemsRearranged.
 */
#include "foundation/containers/sz_list_base.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

CSZListBase::CSZListBase(int32_t initialCapacity)
{
    if (initialCapacity > 0) {
        items = static_cast<char**>(std::calloc(initialCapacity, sizeof(char*)));
        if (items)
            capacity = initialCapacity;
    }
}

CSZListBase::CSZListBase(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i)
        Store(-1, argv[i] ? strdup(argv[i]) : nullptr);
}

CSZListBase::CSZListBase(int32_t adoptCount, char*** array)
{
    if (!array || !*array)
        return;
    for (int32_t i = 0; i < adoptCount; ++i)
        Store(-1, (*array)[i]);
    std::free(*array);
    *array = nullptr;
}

CSZListBase::~CSZListBase()
{
    RemoveAll();
}

// Leaves a null item behind, so count and the other positions stay as they are, unlike with
// RemoveAt. The caller frees the result.
char* CSZListBase::Detach(int32_t index)
{
    if (index < 0 || index >= count)
        return nullptr;
    char* text = items[index];
    items[index] = nullptr;
    return text;
}

char* CSZListBase::RemoveAt(int32_t index)
{
    if (index < 0 || index >= count)
        return nullptr;
    char* text = items[index];
    // With 4 items and index 1 this moves 2 pointers down. The last slot then still repeats the
    // final pointer and has to be cleared.
    std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(char*));
    items[--count] = nullptr;
    return text;
}

int CSZListBase::RemoveString(const char* text)
{
    int32_t index = Find(text, Order().compare);
    if (index < 0)
        return 0;
    DeleteAt(index);
    return 1;
}

void CSZListBase::DeleteAt(int32_t index)
{
    if (index >= 0 && index < count)
        std::free(RemoveAt(index));
}

// Consumes text whatever the outcome, freeing it on failure. Index -1 appends, and an index past
// count leaves null items in the gap.
int32_t CSZListBase::Store(int32_t index, char* text)
{
    if (index == -1)
        index = count;
    if (index < 0) {
        std::free(text);
        return kFoundationFailed;
    }
    if (index < count) {
        // Storing the pointer that is already there must not free it.
        if (items[index] != text)
            std::free(items[index]);
        items[index] = text;
        return index;
    }
    if (index >= capacity) {
        // Doubles while appending; a store far beyond the end grows by the index.
        int64_t step = std::max<int64_t>(std::min(std::max(capacity, 2), 64), index);
        // Computed in 64 bits so that the limit test sees the true sum. An empty list that is
        // appended to grows to 2 slots, then 4, then 8; index 100 with 4 slots gives 104.
        int64_t grown = capacity + step;
        char** bigger = nullptr;
        if (grown <= std::numeric_limits<int32_t>::max())
            bigger = static_cast<char**>(std::realloc(items, grown * sizeof(char*)));
        if (!bigger) {
            std::free(text);
            return kFoundationFailed;
        }
        std::fill(bigger + capacity, bigger + grown, nullptr);
        items = bigger;
        capacity = static_cast<int32_t>(grown);
    }
    // Slots from count on are null already.
    items[index] = text;
    count = index + 1;
    return index;
}

int32_t CSZListBase::SetAt(int32_t index, char** text)
{
    char* adopted = *text;
    *text = nullptr;
    return Store(index, adopted);
}

int32_t CSZListBase::Add(char** text)
{
    return SetAt(-1, text);
}

int32_t CSZListBase::SetAtRef(int32_t index, char** text)
{
    return SetAt(index, text);
}

int32_t CSZListBase::SetAtCopy(int32_t index, const char* text)
{
    // The copy is made before Store frees the old item, so text may be that very item.
    char* copy = text ? strdup(text) : nullptr;
    if (text && !copy)
        return kFoundationFailed;
    return SetAt(index, &copy);
}

int32_t CSZListBase::AddCopy(const char* text)
{
    return SetAtCopy(-1, text);
}

// Either way *text ends null: the string has gone to the list, or it was a duplicate and is freed.
bool CSZListBase::AddUniqueTake(char** text, SZCompare compare)
{
    if (Find(*text, compare) == -1) {
        Add(text);
        return true;
    }
    std::free(*text);
    *text = nullptr;
    return false;
}

// Works within the present capacity and ignores an index beyond it. An index from count on raises
// count, and skipped slots become null items.
void CSZListBase::SetTextAt(int32_t index, const char* text)
{
    if (index < 0 || index >= capacity)
        return;
    if (index >= count)
        count = index + 1;
    if (!text) {
        std::free(items[index]);
        items[index] = nullptr;
    } else {
        size_t length = std::strlen(text);
        // The length of the current text stands in for the block size, so once "abcdef" has become
        // "ab", setting "abcd" allocates again.
        if (!items[index] || std::strlen(items[index]) < length) {
            char* block = static_cast<char*>(std::malloc(length + 1));
            if (block)
                std::memcpy(block, text, length + 1);
            std::free(items[index]);
            items[index] = block;
        } else {
            // text may lie inside the block it replaces.
            std::memmove(items[index], text, length + 1);
        }
    }
    ItemsRearranged();
}

void CSZListBase::Sort(int caseSensitive)
{
    QSort(caseSensitive ? Order().sortSlots : Order().sortSlotsNoCase);
}

void CSZListBase::QSort(SZSlotCompare compare)
{
    if (count > 1)
        std::qsort(items, count, sizeof(char*), compare);
    ItemsRearranged();
}

// Returns the first match. A null text matches nothing, not even a null item, so RemoveString
// cannot take null items out.
int32_t CSZListBase::Find(const char* text, SZCompare compare) const
{
    if (!text || (!*text && !Order().findsEmptyText))
        return kOrderBefore;
    for (int32_t i = 0; i < count; ++i)
        if (items[i] && compare(text, items[i]) == 0)
            return i;
    return kOrderBefore;
}

int32_t CSZListBase::FindN(int32_t length, const char* text, SZCompareN compare) const
{
    if (!text || !*text || length < 0)
        return kOrderBefore;
    for (int32_t i = 0; i < count; ++i)
        if (items[i] && compare(text, items[i], length) == 0)
            return i;
    return kOrderBefore;
}

int32_t CSZListBase::FindStrN(const char* text, SZCompareN compare) const
{
    return FindN(text ? static_cast<int32_t>(std::strlen(text)) : 0, text, compare);
}

// For key "port", length 4 and separator '=', the item "port=25" yields a pointer to "25" inside
// the item, which the list still owns. "ports=1" does not match, as 's' stands where the separator
// should.
int32_t CSZListBase::FindKeyValue(int32_t keyLength, const char* key, char** value, char separator) const
{
    *value = nullptr;
    if (!key || !*key || keyLength <= 0)
        return kFoundationNotFound;
    for (int32_t i = 0; i < count; ++i) {
        char* item = items[i];
        // strnlen first: a key shorter than keyLength must not let the
        // separator test read past a short item.
        if (item && strnlen(item, keyLength) == static_cast<size_t>(keyLength) &&
            Order().comparePrefixNoCase(item, key, keyLength) == 0 && item[keyLength] == separator) {
            *value = item + keyLength + 1;
            return i;
        }
    }
    return kFoundationNotFound;
}

// Treats the item after the first match as its value: in the list "-o", "out.txt" the text "-o"
// yields "out.txt". A match in last place yields null.
char* CSZListBase::GetValueAfter(const char* text, SZCompare compare) const
{
    int32_t index = Find(text, compare);
    return index >= 0 && index + 1 < count ? items[index + 1] : nullptr;
}

void CSZListBase::Unique(int caseSensitive)
{
    if (count < 2)
        return;
    Sort(caseSensitive);
    // Duplicates are judged by the exact comparison even after a caseless sort. In a CSZList that
    // sort settles ties by bytes, so "A", "a", "A" becomes "A", "A", "a" and ends as "A", "a".
    SZCompare compare = Order().compare;
    auto same = [compare](const char* a, const char* b) { return a && b ? compare(a, b) == 0 : a == b; };
    int32_t kept = 0;
    for (int32_t i = 1; i < count; ++i) {
        if (same(items[i], items[kept])) {
            std::free(items[i]);
        } else {
            items[++kept] = items[i];
        }
    }
    std::fill(items + kept + 1, items + count, nullptr);
    count = kept + 1;
    ItemsRearranged();
}

void CSZListBase::RemoveAll()
{
    for (int32_t i = 0; i < count; ++i)
        std::free(items[i]);
    std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

// The array must come from malloc or its relatives, and its slots from newCount to newCapacity
// must be null, since SetTextAt measures and frees what it finds there.
void CSZListBase::Attach(int32_t newCount, int32_t newCapacity, char*** array)
{
    RemoveAll();
    items = *array;
    *array = nullptr;
    count = newCount;
    capacity = newCapacity;
    ItemsRearranged();
}

int* CSZListBase::ToIntArray() const
{
    // At least one int is allocated, so an empty list also gives a block for the caller to free.
    int* values = static_cast<int*>(std::malloc(std::max<size_t>(count, 1) * sizeof(int)));
    if (!values)
        return nullptr;
    for (int32_t i = 0; i < count; ++i)
        values[i] = items[i] ? std::atoi(items[i]) : 0;
    return values;
}

int32_t CSZListBase::GetShortestLength() const
{
    if (count <= 0 || !items)
        return kFoundationNotFound;
    size_t shortest = std::numeric_limits<size_t>::max();
    for (int32_t i = 0; i < count; ++i)
        shortest = std::min(shortest, items[i] ? std::strlen(items[i]) : 0);
    return static_cast<int32_t>(shortest);
}

int32_t CSZListBase::GetLongestLength() const
{
    size_t longest = 0;
    for (int32_t i = 0; i < count; ++i)
        if (items[i])
            longest = std::max(longest, std::strlen(items[i]));
    return static_cast<int32_t>(longest);
}

int32_t CSZListBase::GetTotalLength() const
{
    size_t total = 0;
    for (int32_t i = 0; i < count; ++i)
        if (items[i])
            total += std::strlen(items[i]);
    return static_cast<int32_t>(total);
}

// Returns null when name is not in the list and so needs no change, otherwise a malloc'd name for
// the caller to free. The list itself is not altered.
char* CSZListBase::MakeUniqueName(const char* name, int underscore, int keepExtension) const
{
    SZCompare compare = Order().compare;
    if (Find(name, compare) < 0)
        return nullptr;

    // The extension is kept when at most 7 characters follow the last dot;
    // a '#' behind it ends it.
    const char* dot = std::strrchr(name, '.');
    bool hasExtension = keepExtension && dot && std::strlen(dot + 1) <= 7;
    std::string extension;
    if (hasExtension)
        extension.assign(dot + 1, std::strcspn(dot + 1, "#"));
    // The stem ends at the last dot even when the extension is not kept. Trailing digits and
    // parentheses go too, so with the extension kept "report(3).txt" leads to "report(0).txt"
    // first, and "2024.txt" to "(0).txt".
    std::string stem(name, dot ? dot - name : std::strlen(name));
    while (!stem.empty() && std::strchr("()0123456789", stem.back()))
        stem.pop_back();

    for (long counter = 0;; ++counter) {
        std::string candidate = stem;
        candidate += underscore ? "_" : "(";
        candidate += std::to_string(counter);
        if (!underscore)
            candidate += ')';
        if (hasExtension) {
            candidate += '.';
            candidate += extension;
        }
        if (Find(candidate.c_str(), compare) < 0)
            return strdup(candidate.c_str());
    }
}

void CSZListBase::RemoveStringsOf(const CSZListBase* other)
{
    if (!other)
        return;
    // Deleting from the list being walked would shift items past the index, so a list given itself
    // is emptied from the end.
    if (other == this) {
        while (count > 0)
            DeleteAt(count - 1);
        return;
    }
    // Each entry removes one match at most: "a", "a" less a single "a" leaves one "a".
    for (int32_t i = 0; i < other->count && count > 0; ++i)
        RemoveString(other->items[i]);
}

void CSZListBase::TakeAllOf(CSZListBase* other)
{
    // Add clears each slot it takes from, so the delete below finds no string left to free.
    for (int32_t i = 0; i < other->count; ++i)
        Add(&other->items[i]);
    delete other;
}

// other->items is read anew on each pass, as appending to the same list can move the array.
void CSZListBase::AppendCopiesOf(const CSZListBase* other)
{
    if (!other)
        return;
    // other may be this list: copy only the items it had at the start.
    for (int32_t i = 0, n = other->count; i < n; ++i)
        AddCopy(other->items[i]);
}

// Reorders both lists once their counts agree, so that equal texts meet at the same index. In
// CSZLists "b", "A" against "a", "B" gives 0; a null item matches only another null.
int CSZListBase::CompareWith(CSZListBase* other)
{
    if (!other || other->count != count)
        return 1;
    Sort(0);
    other->Sort(0);
    SZCompare compareNoCase = Order().compareNoCase;
    for (int32_t i = 0; i < count; ++i) {
        const char* a = items[i];
        const char* b = other->items[i];
        if (a && b ? compareNoCase(a, b) != 0 : a != b)
            return 1;
    }
    return 0;
}

// slots is passed by value, so a caller may give count although RemoveAll sets it to 0.
void CSZListBase::ResetTo(int32_t slots)
{
    RemoveAll();
    if (slots > 0) {
        items = static_cast<char**>(std::calloc(slots, sizeof(char*)));
        if (items)
            capacity = slots;
    }
}

int CompareSlotsNullFirst(const void* a, const void* b, SZCompare compare)
{
    const char* x = *static_cast<char* const*>(a);
    const char* y = *static_cast<char* const*>(b);
    // A null against a text gives 0 - 1 = -1 and two nulls give 0, so compare is never handed a
    // null.
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return compare(x, y);
}

// qsort promises no order among equals, so a caseless tie is settled by bytes: with strcmp "A"
// goes before "a".
int CompareSlotsNoCaseThenBytes(const void* a, const void* b, SZCompare noCase, SZCompare bytes)
{
    int order = CompareSlotsNullFirst(a, b, noCase);
    return order ? order : CompareSlotsNullFirst(a, b, bytes);
}
