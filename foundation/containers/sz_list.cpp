/*
 * Fits the shared list code of CSZListBase to zero-terminated strings. Order hands the base one
 * constant table of comparisons, which its searches, sorts and duplicate checks fetch when they
 * run. The remaining methods add a few checks and leave copying, moving and joining to the base.
 */
#include "foundation/containers/sz_list.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/containers/xsz_list.h"

#include <cstring>

namespace {

int CompareBytes(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

const SZListOrder kSZOrder = {
    CompareBytes, AsciiCompareNoCase, AsciiCompareNoCaseN, CompareSZSlots, CompareSZSlotsNoCase, true,
};

}  // namespace

int CompareSZSlots(const void* a, const void* b)
{
    return CompareSlotsNullFirst(a, b, CompareBytes);
}

int CompareSZSlotsNoCase(const void* a, const void* b)
{
    return CompareSlotsNoCaseThenBytes(a, b, AsciiCompareNoCase, CompareBytes);
}

const SZListOrder& CSZList::Order() const
{
    return kSZOrder;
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
    // The caller's pointer is cleared before the move, since TakeAllOf deletes the list it points
    // to.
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
