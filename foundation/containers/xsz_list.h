// Owning list of zero-terminated strings of the CSZBuf family: the twin of
// CSZList with the same storage and operations (sz_list_base.h).
//
// Its comparisons are the multibyte ones of mb_text.h, it joins into a
// CSZBuf and can take a CSZBuf's text directly. Unlike CSZList, Find never
// finds an empty text, so AddUnique of "" appends it every time.
#pragma once

#include "foundation/containers/sz_list_base.h"

class CSZBuf;

class CXSZList : public CSZListBase {
public:
    // An empty list with a zeroed array of capacity slots.
    explicit CXSZList(int32_t capacity = 1) : CSZListBase(capacity) {}
    // Copies of argc texts.
    CXSZList(int argc, const char* const* argv) : CSZListBase(argc, argv) {}
    // Adopts count strings of a heap array, then frees the array; *array becomes null.
    CXSZList(int32_t count, char*** array) : CSZListBase(count, array) {}
    // Copies of the items of *other, which is then deleted and nulled; a null
    // address or list gives an empty list.
    explicit CXSZList(CXSZList** other);

    // Removes each item of other from this list, until this list is empty.
    virtual void RemoveStrings(const CXSZList* other) { RemoveStringsOf(other); }
    // Appends a copy of text unless Find finds it. Returns the index of the
    // equal item, or of the appended one.
    virtual int32_t AddUnique(const char* text, SZCompare compare);
    // Appends a copy of the buffer's text up to its first NUL; a buffer
    // without data adds a null item. Returns the index.
    virtual int32_t AddBufCopy(const CSZBuf& text);
    // Copies text into a CSZBuf and adds it with AddBufCopy unless Find finds
    // it. Returns the index of the equal item, or of the added one.
    virtual int32_t AddUniqueBuf(const char* text, SZCompare compare);
    // Moves every item of *other here through Add, then deletes *other and
    // nulls the pointer.
    virtual void TakeAll(CXSZList** other);
    virtual void AppendCopies(const CXSZList* other) { AppendCopiesOf(other); }
    // Appends the items to out with separator between them, and before the
    // first (leading) and after the last (trailing); nothing for an empty list.
    virtual void Join(CSZBuf& out, const char* separator, int leading, int trailing) const;

    // 0 when both lists hold the same strings regardless of order and case,
    // else 1. Sorts both lists case-insensitively.
    int Compare(CXSZList* other) { return CompareWith(other); }
    // Frees every string; the new zeroed array keeps the old capacity.
    void Empty() { ResetTo(capacity); }

protected:
    const SZListOrder& Order() const override;
};

// Byte order and the case-insensitive order of two slots of a CXSZList
// (qsort form, null items first; texts equal but for case in byte order).
int CompareXSZSlots(const void* a, const void* b);
int CompareXSZSlotsNoCase(const void* a, const void* b);
