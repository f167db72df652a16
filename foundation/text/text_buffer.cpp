/*
 * Keeps one text together with an array of pointers to the pieces cut from it. Because items share
 * the text's memory, the setters reset count before they replace the text. ownsText decides who
 * frees the text, and DropBorrowed detaches a borrowed one before the CStr base can free or reuse
 * it. Removing by prefix only nulls a slot, so lookups and Join pass over null items.
 */
#include "foundation/text/text_buffer.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/tokens.h"
#include "foundation/foundation_result.h"

#include <cstdlib>
#include <cstring>
#include <limits>

CTextBuffer::CTextBuffer(int32_t initialSlots)
{
    int32_t wanted = initialSlots > 0 ? initialSlots : 1;
    items = static_cast<char**>(std::calloc(wanted, sizeof(char*)));
    // After a failed allocation slots stays 0, and AddItem then tries again with an array of one.
    if (items)
        slots = wanted;
}

CTextBuffer::~CTextBuffer()
{
    std::free(items);
    // The base destructor runs after this body, so a borrowed pointer has to be gone by then.
    DropBorrowed();
}

void CTextBuffer::DropBorrowed()
{
    if (ownsText)
        return;
    data = nullptr;
    length = 0;
    capacity = 0;
    ownsText = 1;
}

int32_t CTextBuffer::Set(int32_t newLength, const void* bytes)
{
    ClearItems();
    DropBorrowed();
    return CStr::Set(newLength, bytes);
}

int32_t CTextBuffer::SetSz(const char* text)
{
    return Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

void CTextBuffer::AdoptSz(char** text)
{
    int32_t textLength = *text ? static_cast<int32_t>(std::strlen(*text)) : 0;
    // The capacity includes the terminator; a null text has no buffer and so a capacity of 0.
    Attach(*text ? textLength + 1 : 0, textLength, text);
}

void CTextBuffer::Attach(int32_t newCapacity, int32_t newLength, char** buffer)
{
    ClearItems();
    DropBorrowed();
    CStr::Attach(newCapacity, newLength, buffer);
}

void CTextBuffer::Borrow(int32_t newLength, char* text)
{
    ClearItems();
    DropBorrowed();
    // After DropBorrowed, data is either a buffer of our own or null, so this never frees a
    // caller's text.
    std::free(data);
    data = text;
    length = text ? newLength : 0;
    capacity = text ? newLength + 1 : 0;
    ownsText = 0;
}

void CTextBuffer::MakeOwnCopy()
{
    if (ownsText)
        return;
    char* copy = nullptr;
    if (data) {
        copy = static_cast<char*>(std::malloc(length + 1));
        // On failure the text stays borrowed and the items keep pointing into it.
        if (!copy)
            return;
        std::memcpy(copy, data, length);
        copy[length] = 0;
    }
    // Each item keeps its offset: one 5 bytes into the borrowed text ends up 5 bytes into the
    // copy. This must happen before data changes, as the offsets are taken from the old start.
    for (int32_t i = 0; i < count; ++i)
        if (items[i])
            items[i] = copy + (items[i] - data);
    data = copy;
    capacity = copy ? length + 1 : 0;
    ownsText = 1;
}

int32_t CTextBuffer::AddItem(char* item)
{
    if (count >= slots) {
        // Doubled in 64 bits, so that passing the int32_t range is noticed instead of wrapping.
        int64_t grown = slots > 0 ? 2 * static_cast<int64_t>(slots) : 1;
        char** bigger = grown <= std::numeric_limits<int32_t>::max()
                            ? static_cast<char**>(std::realloc(items, grown * sizeof(char*)))
                            : nullptr;
        // A failed realloc leaves the old array valid, so the existing items survive.
        if (!bigger)
            return kFoundationFailed;
        items = bigger;
        slots = static_cast<int32_t>(grown);
    }
    items[count] = item;
    return count++;
}

// Closes the gap, so later items move down by one index. RemoveItems, in contrast, keeps all
// positions.
void CTextBuffer::RemoveItem(int32_t index)
{
    if (index < 0 || index >= count)
        return;
    std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(char*));
    --count;
}

void CTextBuffer::FreeItems()
{
    std::free(items);
    items = nullptr;
    count = 0;
    slots = 0;
}

void CTextBuffer::SplitAt(const char* separator)
{
    int32_t separatorLength = separator ? static_cast<int32_t>(std::strlen(separator)) : 0;
    if (!data || separatorLength == 0)
        return;
    char* end = data + length;
    for (char* piece = data; piece < end;) {
        char* found = const_cast<char*>(MemFind(piece, static_cast<int32_t>(end - piece), separator, separatorLength));
        if (!found)
            break;
        *found = 0;
        // Two separators in a row put found at piece, and such an empty piece is not recorded.
        if (found > piece)
            AddItem(piece);
        piece = found + separatorLength;
    }
}

void CTextBuffer::SplitTokens(const char* delimiters)
{
    if (!data || !delimiters)
        return;
    char* state = nullptr;
    // The first call passes the text, and later ones pass null and go on from state.
    for (char* token = NextToken(data, delimiters, &state); token; token = NextToken(nullptr, delimiters, &state))
        AddItem(token);
}

int32_t CTextBuffer::Join(CStr& out, const char* separator) const
{
    if (!separator)
        separator = separators.data;
    for (int32_t i = 0; i < count; ++i) {
        if (!items[i])
            continue;
        out.AppendSz(items[i]);
        out.AppendSz(separator);
    }
    // Counts nulled slots too, so this can exceed the number of items appended.
    return count;
}

bool CTextBuffer::HasPrefix(const char* item, const char* prefix, int32_t prefixLength) const
{
    // strnlen first: a prefix shorter than prefixLength must not let a short
    // item pass and the value test read behind it.
    return item && strnlen(item, prefixLength) == static_cast<size_t>(prefixLength) &&
           AsciiCompareNoCaseN(item, prefix, prefixLength) == 0;
}

int32_t CTextBuffer::FindItem(const char* prefix, int32_t prefixLength, int mode, const char* value,
                              int32_t valueLength) const
{
    if (!prefix || prefixLength < 0)
        return kFoundationNotFound;
    if (mode == kFindFirst) {
        // The value is compared right behind the prefix and only over its own length, so prefix
        // "a=" with value "1" also finds "a=10".
        size_t wanted = value ? (valueLength < 0 ? std::strlen(value) : static_cast<size_t>(valueLength)) : 0;
        for (int32_t i = 0; i < count; ++i)
            if (HasPrefix(items[i], prefix, prefixLength) &&
                (!value || AsciiCompareNoCaseN(items[i] + prefixLength, value, wanted) == 0))
                return i;
    } else if (mode == kFindLast) {
        for (int32_t i = count - 1; i >= 0; --i)
            if (HasPrefix(items[i], prefix, prefixLength))
                return i;
    }
    return kFoundationNotFound;
}

char* CTextBuffer::GetItem(const char* prefix, int32_t prefixLength, int mode) const
{
    int32_t index = FindItem(prefix, prefixLength, mode, nullptr, 0);
    return index >= 0 ? items[index] : nullptr;
}

int CTextBuffer::RemoveItems(const char* prefix, int32_t prefixLength, int flags)
{
    if (prefixLength < 0 || (prefixLength > 0 && !prefix))
        return 0;
    // kRemoveFirst wins when both directions are given.
    bool fromEnd = (flags & kRemoveLast) && !(flags & kRemoveFirst);
    for (int32_t n = 0; n < count; ++n) {
        int32_t i = fromEnd ? count - 1 - n : n;
        if (!HasPrefix(items[i], prefix, prefixLength))
            continue;
        // Nulling leaves count alone, so the loop's index arithmetic stays right. Null items never
        // match, so a repeated call reaches the next match.
        items[i] = nullptr;
        if (!(flags & kRemoveEvery))
            break;
    }
    return 0;
}

void CTextBuffer::Sort(int caseSensitive)
{
    // Only the pointers are reordered; the text stays where it is.
    if (count > 1)
        std::qsort(items, count, sizeof(char*), caseSensitive ? CompareSZSlots : CompareSZSlotsNoCase);
}
