/*
 * Gives the string list its text comparators and its string-only operations. The slot comparators
 * receive pointers to list slots, as qsort passes them, and order null entries before texts; Order
 * hands them out in one constant table together with the plain text comparators. AddUnique
 * searches before it copies, and TakeAll and AppendCopies differ in whether the other list is
 * consumed or only copied from.
 */
#include "foundation/sz_list.h"

#include "foundation/ascii_case.h"
#include "foundation/binstr.h"
#include "foundation/xsz_list.h"

#include <cstring>

namespace {

int CompareNullFirst(const void* a, const void* b, SZCompare compare)
{
    const char* x = *static_cast<char* const*>(a);
    const char* y = *static_cast<char* const*>(b);
    // Two nulls give 0, a null against a text gives 0 - 1 = -1, so compare never sees a null.
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return compare(x, y);
}

int CompareBytes(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

const SZListOrder kOrder = {
    CompareBytes, AsciiCompareNoCase, AsciiCompareNoCaseN, CompareSZSlots, CompareSZSlotsNoCase, true,
};

}  // namespace

int CompareSZSlots(const void* a, const void* b)
{
    return CompareNullFirst(a, b, CompareBytes);
}

int CompareSZSlotsNoCase(const void* a, const void* b)
{
    // Ties are broken by byte order so that equal texts end up side by side
    // (Unique relies on it).
    int order = CompareNullFirst(a, b, AsciiCompareNoCase);
    return order ? order : CompareNullFirst(a, b, CompareBytes);
}

const SZListOrder& CSZList::Order() const
{
    return kOrder;
}

bool CSZList::AddUnique(const char* text, SZCompare compare)
{
    if (Find(text, compare) != -1)
        return false;
    AddCopy(text);
    return true;
}

void CSZList::TakeAll(CSZList** other)
{
    if (!other || !*other || *other == this)
        return;
    // The caller's pointer is cleared before the merge, so it can no longer reach the consumed
    // list.
    CSZList* taken = *other;
    *other = nullptr;
    TakeAllOf(taken);
}

void CSZList::AppendCopies(const CXSZList* other)
{
    AppendCopiesOf(other);
}

void CSZList::Join(CStr& out, const char* separator, int leading, int trailing) const
{
    JoinEach(separator, leading, trailing, [&out](const char* text) { out.AppendSz(text); });
}
