// A text cut in place into items: header blocks into "Name: value" fields
// (folded lines kept inside their field), query strings into "name=value"
// pairs, files into lines. Items point into the text itself; separators are
// overwritten with NULs. Items are valid until the text changes, and are
// looked up by case-insensitive name prefix.
//
// The text is either owned (a heap buffer, as for any CStr) or borrowed from
// the caller, who keeps it alive and frees it; a borrowed text is never freed
// or reallocated here.
#pragma once

#include "foundation/text/binstr.h"

class CTextBuffer : public CStr {
public:
    int32_t count = 0;           // items in use
    int32_t slots = 0;           // size of the item array
    char** items = nullptr;      // pointers into the text; null once removed
    int32_t ownsText = 1;        // 0: the text is borrowed
    CStr separators;             // separator set of the last split

    explicit CTextBuffer(int32_t slots = 16);
    CTextBuffer(const CTextBuffer&) = delete;
    CTextBuffer& operator=(const CTextBuffer&) = delete;
    ~CTextBuffer() override;

    // Each drops the items, then sets the text.
    int32_t Set(int32_t length, const void* bytes);
    int32_t SetSz(const char* text);
    // Adopts a heap string; *text becomes null.
    void AdoptSz(char** text);
    // Takes over a heap buffer of capacity bytes holding length bytes.
    void Attach(int32_t capacity, int32_t length, char** buffer);
    // Works on the caller's text in place without owning it; text[length]
    // must be writable.
    void Borrow(int32_t length, char* text);
    // Copies a borrowed text into a buffer of its own and moves the items with it.
    void MakeOwnCopy();

    // Appends an item pointer, growing the array; the item's index, or -1
    // when the array cannot grow.
    int32_t AddItem(char* item);
    void RemoveItem(int32_t index);
    void ClearItems() { count = 0; }
    void FreeItems();

    // With a name separator (":" for headers, "=" for query strings): items
    // are the pieces between separator characters that hold the name
    // separator; a piece runs on across separators followed by a separator
    // or a continuation character, so folded header lines stay in their
    // field. Without one: lines, each continuation line joined to the line
    // before it without its line break and first character.
    virtual void Split(const char* nameSeparator, const char* separatorSet, const char* continuation);
    // Items are the non-empty pieces ending at an occurrence of separator;
    // the piece after the last occurrence is not an item.
    void SplitAt(const char* separator);
    // Items are the tokens between delimiter characters (NextToken).
    void SplitTokens(const char* delimiters);
    // Appends every item, each followed by separator (null: the separator
    // set of the last split). Returns the count.
    int32_t Join(CStr& out, const char* separator) const;

    enum : int { kFindFirst = 1, kFindLast = 2 };
    // kFindFirst: the first item beginning with prefixLength bytes of prefix
    // (ignoring case) and, when value is given, continuing with value (over
    // valueLength bytes, -1: all of it); kFindLast: the last item by prefix
    // alone. -1 when none matches or for another mode.
    int32_t FindItem(const char* prefix, int32_t prefixLength, int mode, const char* value,
                     int32_t valueLength) const;
    char* GetItem(const char* prefix, int32_t prefixLength, int mode) const;

    enum : int { kRemoveFirst = 1, kRemoveLast = 2, kRemoveEvery = 0x10 };
    // Nulls the first (or, with kRemoveLast alone, the last) item beginning
    // with the prefix, ignoring case, or every one with kRemoveEvery. A
    // prefixLength of 0 matches every item. Returns 0.
    int RemoveItems(const char* prefix, int32_t prefixLength, int flags);
    // Byte order when caseSensitive, else ignoring case; null items first.
    virtual void Sort(int caseSensitive);

    int32_t MemoryUsed() const { return capacity + 4 * slots + 48; }

private:
    // Forgets a borrowed text so that what follows cannot free it.
    void DropBorrowed();
    // Writes a NUL at a position inside the text, or just behind it when the
    // buffer has room there.
    void Terminate(char* at);
    bool HasPrefix(const char* item, const char* prefix, int32_t prefixLength) const;
    void SplitFields(const char* nameSeparator, const char* separatorSet, const char* continuation);
    void SplitLines(const char* separatorSet, const char* continuation);
};
