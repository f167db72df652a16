// Lists of match patterns that answer which pattern, if any, matches a text.
//
// A pattern holding '*' or '?' is a wildcard pattern (wildmatch.h, with " + "
// joining parts that must all match); any other is a plain pattern. Plain
// patterns are tried first, in list order, then the wildcard patterns; the
// first match gives the index. Case-insensitive lists store their patterns in
// lower case and fold ASCII letters only.
//
//   CWildList      plain patterns match the whole text (case-sensitive) or
//                  its beginning (case-insensitive).
//   CWildSubList   plain patterns match anywhere in the text; wildcard
//                  patterns are wrapped in '*' to do the same.
//   CWildWordList  whole words and phrases: patterns and texts are squeezed
//                  to single blanks (punctuation too, optionally) and plain
//                  patterns are wrapped in blanks.
//
// Patterns enter through Add (and AddCopy, AddUnique, TakeAll, AppendCopies)
// or TakeList, which prepare them. Every other store operation keeps the
// per-slot data in step but stores the text as given.
#pragma once

#include "foundation/containers/sz_list.h"

#include <string>
#include <string_view>
#include <vector>

class CStr;

class CWildList : public CSZList {
public:
    // 0: patterns are lower-cased when added and matched without regard to case.
    const int32_t caseSensitive;

    CWildList(int32_t capacity, int caseSensitive);
    // Copies of count patterns, lower-cased unless caseSensitive.
    CWildList(int32_t count, const char* const* patterns, int caseSensitive);

    // The slot stays, holding null; matching skips it.
    char* Detach(int32_t index) override;
    char* RemoveAt(int32_t index) override;
    int32_t SetAt(int32_t index, char** text) override;
    // Prepares the pattern (lower case, PrepareWild or PreparePlain) and
    // adopts it at the end; *pattern becomes null. A null pattern is stored
    // as a null slot.
    int32_t Add(char** pattern) override;
    int32_t AddCopy(const char* pattern) override;

    // Replaces the patterns by those of *other, prepared as by Add; deletes
    // *other and nulls the pointer.
    virtual void TakeList(CSZList** other);
    // Index of the first matching pattern; -1 for none or an empty text.
    virtual int32_t FindMatch(int32_t length, const char* text) const;
    int32_t FindMatchSz(const char* text) const;
    // Join under a second name.
    virtual void JoinItems(CStr& out, const char* separator, int leading, int trailing) const;

    // Rewrite a pattern before it is stored, possibly replacing *pattern by
    // another heap string. Nothing here.
    virtual void PrepareWild(char** pattern);
    virtual void PreparePlain(char** pattern);

protected:
    // Whether plain pattern (length bytes) matches the text.
    virtual bool PlainMatches(const char* pattern, int32_t patternLength, const char* text,
                              int32_t length) const;
    void ItemsRearranged() override;
    // Replaces the heap string *pattern by a heap copy of text; on a failed
    // allocation the pattern stays as it was.
    static void ReplacePattern(char** pattern, std::string_view text);

private:
    // Lower case and preparation of one pattern in place.
    void Prepare(char** pattern);
    // Sizes the per-slot arrays to the capacity.
    void FitArrays();
    // Records the wild flag and length of slot index from its text.
    void Describe(int32_t index);

    std::vector<int32_t> wildFlags_;
    std::vector<int32_t> lengths_;
};

class CWildSubList : public CWildList {
public:
    CWildSubList(int32_t capacity, int caseSensitive) : CWildList(capacity, caseSensitive) {}

    // Wraps the pattern in '*' so that it matches anywhere.
    void PrepareWild(char** pattern) override;
    // The matching callers of these lists use: FindMatch here; the word list
    // prepares the text first.
    virtual int32_t FindMatchPrepared(int32_t length, const char* text) const;
    int32_t FindMatchPreparedSz(const char* text) const;

protected:
    bool PlainMatches(const char* pattern, int32_t patternLength, const char* text,
                      int32_t length) const override;
};

class CWildWordList : public CWildSubList {
public:
    // Nonzero: punctuation becomes blanks in patterns and texts.
    const int32_t stripPunctuation;

    CWildWordList(int32_t capacity, int caseSensitive, int stripPunctuation)
        : CWildSubList(capacity, caseSensitive), stripPunctuation(stripPunctuation)
    {
    }

    // Trims blanks off a wildcard pattern, then wraps it in '*'.
    void PrepareWild(char** pattern) override;
    // Squeezes a plain pattern to the form of a prepared text (WordForm).
    void PreparePlain(char** pattern) override;
    // Patterns that prepare to nothing are dropped.
    void TakeList(CSZList** other) override;
    // Matches WordForm of the text.
    int32_t FindMatchPrepared(int32_t length, const char* text) const override;

    // The text with punctuation (when stripped) and every run of blanks,
    // tabs, CR and LF turned into one blank, and one blank at each end: " a b ".
    // Empty when no other character remains.
    std::string WordForm(std::string_view text) const;
};
