/*
 * Gives the shared list base its multibyte comparisons and adds the operations that need a CSZBuf
 * or another list of this class. The base reaches the comparisons through Order(), so storage and
 * ownership of the strings stay in CSZListBase.
 */
#include "foundation/containers/xsz_list.h"

#include "foundation/text/mb_text.h"
#include "foundation/text/sz_buf.h"

namespace {

const SZListOrder kXSZOrder = {
    MbsCompare, MbsCompareNoCase, MbsCompareNoCaseN, CompareXSZSlots, CompareXSZSlotsNoCase, false,
};

}  // namespace

int CompareXSZSlots(const void* a, const void* b)
{
    return CompareSlotsNullFirst(a, b, MbsCompare);
}

int CompareXSZSlotsNoCase(const void* a, const void* b)
{
    return CompareSlotsNoCaseThenBytes(a, b, MbsCompareNoCase, MbsCompare);
}

CXSZList::CXSZList(CXSZList** other) : CSZListBase(0)
{
    if (!other || !*other)
        return;
    // The source keeps its own strings, since only copies are appended, so it has to be deleted
    // here once the copying is done.
    CXSZList* source = *other;
    *other = nullptr;
    AppendCopiesOf(source);
    delete source;
}

const SZListOrder& CXSZList::Order() const
{
    return kXSZOrder;
}

int32_t CXSZList::AddUnique(const char* text, SZCompare compare)
{
    int32_t index = Find(text, compare);
    return index != -1 ? index : AddCopy(text);
}

int32_t CXSZList::AddBufCopy(const CSZBuf& text)
{
    return AddCopy(text.data);
}

int32_t CXSZList::AddUniqueBuf(const char* text, SZCompare compare)
{
    CSZBuf copy(text);
    int32_t index = Find(copy.data, compare);
    return index != -1 ? index : AddBufCopy(copy);
}

void CXSZList::TakeAll(CXSZList** other)
{
    // A list given to itself is refused with the caller's pointer left set, because the taken list
    // does not survive the call.
    if (!other || !*other || *other == this)
        return;
    CXSZList* taken = *other;
    *other = nullptr;
    TakeAllOf(taken);
}

void CXSZList::Join(CSZBuf& out, const char* separator, int leading, int trailing) const
{
    JoinEach(separator, leading, trailing, [&out](const char* text) { out.AppendSz(text); });
}
