// Common-substring analysis of a list of texts: the longest runs that pairs
// of texts share, counted over the whole list (subject lines of a mail flood,
// for example).
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/extendible_list.h"

#include <cstdint>

class CSZList;

// A term and the number of list items that contain it.
class CTermCount {
public:
    int32_t count = 0;
    CStr text;  // null data when none was given

    // Takes a malloc'd text; *heapText becomes null.
    CTermCount(char** heapText, int32_t count);
    CTermCount(const CTermCount&) = delete;
    CTermCount& operator=(const CTermCount&) = delete;
    virtual ~CTermCount();
};

// Owns its terms: the destructor deletes them.
class CTermCountList : public CExtendibleList<CTermCount> {
public:
    CTermCountList() = default;
    ~CTermCountList() override { DeleteAll(); }

    // Index of the term equal to text ignoring case, or -1.
    int32_t IndexOf(const char* text) const;
};

// qsort order of two CTermCount slots: higher count first; equal counts,
// longer text first.
int CompareTermsByCount(const void* a, const void* b);

// For every pair of items (i before j) and every position of item i, the
// longest run that also starts somewhere in item j is a candidate; candidates
// of at least minLength bytes that terms does not hold yet (ignoring case) are
// added. Then every term's count becomes the number of items that contain it
// ignoring case, and terms are sorted by CompareTermsByCount. Returns how many
// terms are contained in more than minCount items (they lead the list).
int32_t FindCommonTerms(const CSZList* list, CTermCountList* terms, int32_t minLength,
                        int32_t minCount);
