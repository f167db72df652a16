// Owning list of zero-terminated strings of the CStr family: command-line
// arguments, configuration value lists, tokens, domains, patterns.
//
// Comparisons are byte order (strcmp) and ASCII-case-insensitive order; the
// operations that add and remove strings are virtual so that derived lists
// see every string that enters or leaves.
#pragma once

#include "foundation/containers/sz_list_base.h"

class CStr;
class CXSZList;

class CSZList : public CSZListBase {
public:
    // An empty list with a zeroed array of capacity slots.
    explicit CSZList(int32_t capacity = 1) : CSZListBase(capacity) {}
    // Copies of argc texts.
    CSZList(int argc, const char* const* argv) : CSZListBase(argc, argv) {}
    // Adopts count strings of a heap array, then frees the array; *array becomes null.
    CSZList(int32_t count, char*** array) : CSZListBase(count, array) {}

    // Removes each item of other from this list, until this list is empty.
    virtual void RemoveStrings(const CSZList* other) { RemoveStringsOf(other); }
    // Appends a copy of text unless Find finds it; true when it was added.
    virtual bool AddUnique(const char* text, SZCompare compare);
    // Moves every item of *other here through Add, then deletes *other and
    // nulls the pointer.
    virtual void TakeAll(CSZList** other);
    virtual void AppendCopies(const CSZList* other) { AppendCopiesOf(other); }
    // Copies of the items of a list of the CSZBuf family; a null list does nothing.
    virtual void AppendCopies(const CXSZList* other);
    // Appends the items to out with separator between them, and before the
    // first (leading) and after the last (trailing); nothing for an empty list.
    virtual void Join(CStr& out, const char* separator, int leading, int trailing) const;

    // 0 when both lists hold the same strings regardless of order and case,
    // else 1. Sorts both lists case-insensitively.
    int Compare(CSZList* other) { return CompareWith(other); }
    // Frees every string; the new zeroed array has as many slots as there were items.
    void Empty() { ResetTo(count); }

protected:
    const SZListOrder& Order() const override;
};

// Byte order and the ASCII-case-insensitive order of two slots of a CSZList
// (qsort form, null items first; texts equal but for case in byte order).
int CompareSZSlots(const void* a, const void* b);
int CompareSZSlotsNoCase(const void* a, const void* b);
