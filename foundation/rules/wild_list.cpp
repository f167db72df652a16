/*
 * Keeps a wildcard flag and a length for each pattern slot beside the inherited string array, so
 * that a search need not scan the patterns again. Patterns coming in through Add or TakeList pass
 * through Prepare, where derived classes may rewrite them, and Describe then records the stored
 * result. FindMatch relies on those records without checking them, so a change to items has to be
 * followed by Describe or ItemsRearranged before the next search.
 */
#include "foundation/rules/wild_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/rules/wildmatch.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool IsWildPattern(const char* pattern)
{
    return std::strpbrk(pattern, "*?") != nullptr;
}

void LowerInPlace(char* text)
{
    for (; *text; ++text)
        *text = AsciiToLower(*text);
}

}  // namespace

CWildList::CWildList(int32_t initialCapacity, int caseSensitiveFlag)
    : CSZList(initialCapacity), caseSensitive(caseSensitiveFlag)
{
    FitArrays();
}

CWildList::CWildList(int32_t patternCount, const char* const* patterns, int caseSensitiveFlag)
    : CSZList(patternCount, patterns), caseSensitive(caseSensitiveFlag)
{
    for (int32_t i = 0; i < count; ++i)
        if (items[i] && !caseSensitive)
            LowerInPlace(items[i]);
    // This class's overrides cannot be reached while the base constructor runs, so the copied
    // patterns are recorded here.
    ItemsRearranged();
}

void CWildList::FitArrays()
{
    if (wildFlags_.size() < static_cast<size_t>(capacity)) {
        wildFlags_.resize(capacity, 0);
        lengths_.resize(capacity, 0);
    }
}

void CWildList::Describe(int32_t index)
{
    const char* pattern = items[index];
    wildFlags_[index] = pattern && IsWildPattern(pattern) ? 1 : 0;
    lengths_[index] = pattern ? static_cast<int32_t>(std::strlen(pattern)) : 0;
}

void CWildList::ItemsRearranged()
{
    FitArrays();
    for (int32_t i = 0; i < count; ++i)
        Describe(i);
}

char* CWildList::Detach(int32_t index)
{
    // The slot is described after the base call, so that its record reflects the emptied slot.
    char* pattern = CSZList::Detach(index);
    if (index >= 0 && index < count)
        Describe(index);
    return pattern;
}

char* CWildList::RemoveAt(int32_t index)
{
    // Runs before the base call, while count still includes the removed slot. With count 4 and
    // index 1, entries 2 and 3 move to 1 and 2, and entry 3 becomes 0.
    if (index >= 0 && index < count) {
        auto shiftDown = [this, index](std::vector<int32_t>& entries) {
            std::copy(entries.begin() + index + 1, entries.begin() + count, entries.begin() + index);
            entries[count - 1] = 0;
        };
        shiftDown(wildFlags_);
        shiftDown(lengths_);
    }
    return CSZList::RemoveAt(index);
}

int32_t CWildList::SetAt(int32_t index, char** text)
{
    int32_t stored = CSZList::SetAt(index, text);
    if (stored >= 0) {
        // Storing may have raised the capacity, so the arrays are fitted before the slot's record
        // is written.
        FitArrays();
        Describe(stored);
    }
    return stored;
}

void CWildList::Prepare(char** pattern)
{
    if (!caseSensitive)
        LowerInPlace(*pattern);
    if (IsWildPattern(*pattern))
        PrepareWild(pattern);
    else
        PreparePlain(pattern);
}

int32_t CWildList::Add(char** pattern)
{
    if (*pattern)
        Prepare(pattern);
    return SetAt(-1, pattern);
}

int32_t CWildList::AddCopy(const char* pattern)
{
    char* copy = pattern ? strdup(pattern) : nullptr;
    // Without this test a failed copy would be stored as a null slot.
    if (pattern && !copy)
        return kFoundationFailed;
    return Add(&copy);
}

void CWildList::TakeList(CSZList** other)
{
    if (!other || !*other || *other == this)
        return;
    CSZList* taken = *other;
    *other = nullptr;
    char** array = taken->items;
    int32_t takenCount = taken->count;
    int32_t takenCapacity = taken->capacity;
    // The list is emptied before it is deleted, so that it no longer holds the strings moved to
    // this one.
    taken->items = nullptr;
    taken->count = 0;
    taken->capacity = 0;
    delete taken;

    Attach(takenCount, takenCapacity, &array);
    for (int32_t i = 0; i < count; ++i)
        if (items[i])
            Prepare(&items[i]);
    // Preparing may replace strings and change their lengths, so the records are made last.
    ItemsRearranged();
}

int32_t CWildList::FindMatch(int32_t length, const char* text) const
{
    if (length <= 0 || !text || !*text)
        return kFoundationNotFound;
    // Empty plain patterns are skipped, since as a prefix they would match every text. With "a*"
    // in slot 0 and "abc" in slot 1, the text "abc" gives 1.
    for (int32_t i = 0; i < count; ++i)
        if (items[i] && !wildFlags_[i] && lengths_[i] > 0 && PlainMatches(items[i], lengths_[i], text, length))
            return i;
    for (int32_t i = 0; i < count; ++i)
        if (items[i] && wildFlags_[i] && WildMatchAllN(items[i], text, length, caseSensitive))
            return i;
    return kFoundationNotFound;
}

int32_t CWildList::FindMatchSz(const char* text) const
{
    return FindMatch(text ? static_cast<int32_t>(std::strlen(text)) : 0, text);
}

bool CWildList::PlainMatches(const char* pattern, int32_t patternLength, const char* text,
                             int32_t length) const
{
    // Pattern "abc" against "abcd" fails here because the lengths 3 and 4 differ, but matches
    // below, where only the first 3 bytes are compared.
    if (caseSensitive)
        return patternLength == length && std::memcmp(pattern, text, length) == 0;
    // The pattern is lower case already; comparing folded bytes is the same
    // as comparing it with a lower-cased copy of the text.
    return patternLength <= length && AsciiEqualNoCase(text, pattern, patternLength);
}

void CWildList::JoinItems(CStr& out, const char* separator, int leading, int trailing) const
{
    Join(out, separator, leading, trailing);
}

void CWildList::ReplacePattern(char** pattern, std::string_view text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        return;
    // The copy is complete before the old string is freed, because text may be a view into it, as
    // in CWildWordList::PrepareWild.
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    std::free(*pattern);
    *pattern = copy;
}

void CWildList::PrepareWild(char**) {}

void CWildList::PreparePlain(char**) {}
