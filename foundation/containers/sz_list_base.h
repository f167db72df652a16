// Storage and operations shared by the owning lists of zero-terminated
// strings: CSZList (byte strings, joined into a CStr) and its multibyte twin.
// The two differ only in their comparison functions, given by Order(), and in
// a few operations that each declares itself.
//
// Every non-null slot below count holds a string the list owns (malloc'd,
// released with free); every slot from count up to capacity is null.
#pragma once

#include <cstddef>
#include <cstdint>

// strcmp form: the searched text, then an item; 0 when equal.
typedef int (*SZCompare)(const char* text, const char* item);
// strncmp form.
typedef int (*SZCompareN)(const char* text, const char* item, size_t length);
// qsort form: the addresses of two slots (char**).
typedef int (*SZSlotCompare)(const void* a, const void* b);

// Slot comparison for sorting: null items first, others by compare.
int CompareSlotsNullFirst(const void* a, const void* b, SZCompare compare);
// Case-insensitive slot order with ties broken by byte order, so that equal
// texts end up side by side (Unique relies on it).
int CompareSlotsNoCaseThenBytes(const void* a, const void* b, SZCompare noCase, SZCompare bytes);

// The comparison functions of one string family.
struct SZListOrder {
    SZCompare compare;                 // byte order (strcmp)
    SZCompare compareNoCase;           // case-insensitive order (stricmp)
    SZCompareN comparePrefixNoCase;    // strnicmp, for FindKeyValue
    SZSlotCompare sortSlots;           // Sort with caseSensitive set
    SZSlotCompare sortSlotsNoCase;     // Sort with caseSensitive 0; ties in byte order
    bool findsEmptyText;               // whether Find looks up "" like any text
};

class CSZListBase {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    char** items = nullptr;

    CSZListBase(const CSZListBase&) = delete;
    CSZListBase& operator=(const CSZListBase&) = delete;
    virtual ~CSZListBase();

    // Hands the item out and leaves a null in its slot.
    virtual char* Detach(int32_t index);
    // Takes the item out and closes the gap; the caller frees the result.
    virtual char* RemoveAt(int32_t index);
    // Removes and frees the first item equal (byte order) to text; 1 when one was removed.
    virtual int RemoveString(const char* text);
    virtual void DeleteAt(int32_t index);
    // Adopts the caller's string at -1 (append) or a non-negative index,
    // freeing a string it replaces; *text becomes null. Returns the index, or
    // -1 (the string freed) for a bad index or when the array cannot grow.
    virtual int32_t SetAt(int32_t index, char** text);
    virtual int32_t Add(char** text);
    virtual int32_t SetAtRef(int32_t index, char** text);
    // The same with a copy of text; a null text stores a null item.
    virtual int32_t SetAtCopy(int32_t index, const char* text);
    virtual int32_t AddCopy(const char* text);
    // Adopts *text at the end unless Find finds it, else frees it; *text
    // becomes null. True when adopted.
    virtual bool AddUniqueTake(char** text, SZCompare compare);
    // Replaces the text of one slot, reusing its block when long enough.
    virtual void SetTextAt(int32_t index, const char* text);
    virtual void Sort(int caseSensitive);
    virtual void QSort(SZSlotCompare compare);

    char* GetItem(int32_t index) const { return index >= 0 && index < count ? items[index] : nullptr; }
    // Index of the first non-null item equal to text under compare, or -1.
    int32_t Find(const char* text, SZCompare compare) const;
    // Index of the first non-null item whose first length bytes compare equal, or -1.
    int32_t FindN(int32_t length, const char* text, SZCompareN compare) const;
    int32_t FindStrN(const char* text, SZCompareN compare) const;
    // Finds "key<separator>value" (key without regard to case); *value then
    // points behind the separator inside the item. -1 and null when absent.
    int32_t FindKeyValue(int32_t keyLength, const char* key, char** value, char separator) const;
    // The item after the first one equal to text, for name/value lists.
    char* GetValueAfter(const char* text, SZCompare compare) const;
    // Sorts, then drops items byte-for-byte equal to the one before.
    void Unique(int caseSensitive);
    // Frees every string and the array.
    void RemoveAll();
    // RemoveAll, then adopts the caller's array; *array becomes null.
    void Attach(int32_t count, int32_t capacity, char*** array);
    // malloc'd array of atoi of each item; null when allocation fails.
    int* ToIntArray() const;
    int32_t GetShortestLength() const;
    int32_t GetLongestLength() const;
    int32_t GetTotalLength() const;
    // Null when no item equals name; else a malloc'd variant of name that no
    // item equals ("stem_N.ext", or "stem(N).ext" without underscore).
    char* MakeUniqueName(const char* name, int underscore, int keepExtension) const;

protected:
    explicit CSZListBase(int32_t capacity);
    // Copies of argc texts.
    CSZListBase(int argc, const char* const* argv);
    // Adopts count strings of a heap array, then frees the array; *array becomes null.
    CSZListBase(int32_t count, char*** array);

    virtual const SZListOrder& Order() const = 0;
    // Called after an operation that rearranged or rewrote items in place
    // (sorting, Unique, SetTextAt, Attach), for lists that keep data per slot.
    virtual void ItemsRearranged() {}

    // The shared bodies of the operations that take a list of the same class.
    void RemoveStringsOf(const CSZListBase* other);
    void TakeAllOf(CSZListBase* other);
    void AppendCopiesOf(const CSZListBase* other);
    int CompareWith(CSZListBase* other);
    // Frees every string and installs a zeroed array of slots entries.
    void ResetTo(int32_t slots);

    // Calls append with each item and the separators between them.
    template <class Append>
    void JoinEach(const char* separator, int leading, int trailing, Append append) const
    {
        if (count <= 0)
            return;
        if (leading)
            append(separator);
        for (int32_t i = 0; i < count; ++i) {
            append(items[i]);
            if (i + 1 < count || trailing)
                append(separator);
        }
    }

private:
    int32_t Store(int32_t index, char* text);
};
