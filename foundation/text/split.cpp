// Splitting the string and zero-terminated text into string lists.
#include "foundation/text/split.h"

#include "foundation/text/binstr.h"
#include "foundation/text/byte_set.h"
#include "foundation/text/quoting.h"
#include "foundation/text/search.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/tokens.h"

#include <cstring>

namespace {

// Adds a heap copy of size bytes; with unquote the copy goes through Unquote.
// True when the list took it.
bool AddPiece(CSZListBase& list, const char* piece, size_t size, bool unquote)
{
    // strndup stops at a NUL inside the piece, so the copy can be shorter than size; its length is
    // measured again for Unquote.
    char* copy = strndup(piece, size);
    if (!copy)
        return false;
    if (unquote)
        Unquote(static_cast<int32_t>(std::strlen(copy)), copy);
    return list.Add(&copy) >= 0;
}

CSZList* SplitAt(const CBinStr& text, const char* separator, int32_t initialCapacity,
                 MemFinder find, bool keepEmptyLast)
{
    // Checked before the list is created, so these inputs give null rather than an empty list.
    // Otherwise the caller receives the new list.
    if (!text.data || text.length <= 0 || !separator || !*separator)
        return nullptr;
    CSZList* list = new CSZList(initialCapacity);
    SplitIntoList(*list, text.data, text.length, separator, find, keepEmptyLast);
    return list;
}

}  // namespace

void SplitIntoList(CSZListBase& list, const char* data, int32_t length, const char* separator,
                   MemFinder find, bool keepEmptyLast)
{
    if (!data || length <= 0 || !separator || !*separator)
        return;
    int32_t separatorLength = static_cast<int32_t>(std::strlen(separator));
    const char* from = data;
    const char* end = data + length;
    // Each search starts behind the previous separator, so matches never overlap: "a,,b" gives
    // "a", "" and "b". The separator is known to be non-empty here, which makes every hit move
    // from forward.
    while (const char* hit = find(from, static_cast<int32_t>(end - from), separator, separatorLength)) {
        AddPiece(list, from, hit - from, false);
        from = hit + separatorLength;
    }
    // After a trailing separator from equals end, and keepEmptyLast alone decides whether "a,"
    // ends with an empty piece.
    if (from < end || keepEmptyLast)
        AddPiece(list, from, end - from, false);
}

CSZList* SplitToList(const CBinStr& text, const char* separator, int32_t initialCapacity)
{
    return SplitAt(text, separator, initialCapacity, MemFind, false);
}

CSZList* SplitToListNoCase(const CBinStr& text, const char* separator, int32_t initialCapacity)
{
    return SplitAt(text, separator, initialCapacity, MemFindNoCase, true);
}

CSZList* Tokenize(const CBinStr& text, const char* delimiters, int32_t initialCapacity, const char* quoteChars,
                  int unquote, int pairedQuotes, int keepEmpty)
{
    // Text made up of delimiters passes this test and, without keepEmpty, gives an empty list, not
    // null.
    if (!text.data || text.length <= 0 || !delimiters || !*delimiters)
        return nullptr;
    CSZList* list = new CSZList(initialCapacity);
    TokenizeInto(text, list, delimiters, quoteChars, unquote, pairedQuotes, keepEmpty);
    return list;
}

int32_t TokenizeInto(const CBinStr& text, CSZList* list, const char* delimiters, const char* quoteChars,
                     int unquote, int pairedQuotes, int keepEmpty)
{
    if (!list)
        return 0;
    return TokenizeIntoList(*list, text.data, text.length, delimiters, quoteChars, unquote, pairedQuotes, keepEmpty);
}

int32_t TokenizeIntoList(CSZListBase& list, const char* data, int32_t length, const char* delimiters,
                         const char* quoteChars, int unquote, int pairedQuotes, int keepEmpty)
{
    if (!data || length <= 0 || !delimiters || !*delimiters)
        return 0;
    ByteSet delimiterSet(delimiters);
    ByteSet quoteSet(quoteChars);
    // Without quote characters, unquote has no effect either, since add tests both.
    bool quoting = !quoteSet.Empty();
    const char* end = data + length;
    const char* tokenStart = data;
    bool hadQuote = false;
    int32_t added = 0;
    // Reads tokenStart and hadQuote by reference, so the loop must call it before resetting them
    // for the next token.
    auto add = [&](const char* stop, bool last) {
        if (stop == tokenStart && !keepEmpty)
            return;
        bool unquoteToken = quoting && unquote && (hadQuote || last);
        // Counts the pieces the list took, so a failed copy is not part of the result.
        if (AddPiece(list, tokenStart, stop - tokenStart, unquoteToken))
            ++added;
    };
    const char* p = data;
    while (p < end) {
        char c = *p;
        // Tested before the delimiters, so a byte in both sets acts as a quote. A stretch may
        // begin in mid-token: with comma and double quote, a"b,c"d,e splits into a"b,c"d and e.
        if (quoting && quoteSet.Has(c)) {
            // A backslash keeps the byte after it inside the stretch, so an
            // escaped quote does not close it and "\\" before a quote does.
            hadQuote = true;
            for (++p; p < end; ++p) {
                // A backslash as the very last byte has nothing to escape; the bound keeps p from
                // stepping beyond end.
                if (*p == '\\' && p + 1 < end)
                    ++p;
                else if (pairedQuotes ? *p == c : quoteSet.Has(*p))
                    break;
            }
            // Steps over the closing quote. When the quote is never closed, p is already at end
            // and the rest of the text, delimiters included, belongs to the last token.
            if (p < end)
                ++p;
        } else if (delimiterSet.Has(c)) {
            add(p, false);
            tokenStart = ++p;
            hadQuote = false;
        } else {
            ++p;
        }
    }
    // The last token has no delimiter behind it and is added here; with keepEmpty, "a," therefore
    // counts two tokens.
    add(end, true);
    return added;
}

int SplitBySubstring(const char* text, const char* separator, CSZListBase* list)
{
    // 0 means unusable arguments; otherwise the result is 1, even when the text holds nothing but
    // separators and no piece is added.
    if (!text || !*text || !separator || !*separator || !list)
        return 0;
    size_t separatorLength = std::strlen(separator);
    for (const char* from = text;;) {
        const char* hit = std::strstr(from, separator);
        // Without a further hit the piece runs to the terminating NUL. Empty pieces are skipped,
        // so "a,,b" gives two entries here, unlike in SplitIntoList.
        size_t size = hit ? static_cast<size_t>(hit - from) : std::strlen(from);
        if (size > 0)
            AddPiece(*list, from, size, false);
        if (!hit)
            break;
        from = hit + separatorLength;
    }
    return 1;
}
