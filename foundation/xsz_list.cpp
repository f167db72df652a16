/*
 * Supplies the text comparisons and the ownership transfers of a string list that leaves its
 * shared work to CSZListBase. The base class obtains the comparisons through Order(), which hands
 * out one constant table. The slot comparers in that table receive pointers to list slots and
 * accept null texts. The constructor and TakeAll consume the list passed in and null the caller's
 * pointer.
 */
#include "foundation/xsz_list.h"

#include "foundation/mb_text.h"
#include "foundation/sz_buf.h"

namespace {

// The arguments point at slots, not at texts. A null sorts before any text (0 - 1 = -1) and two
// nulls are equal, so compare never receives a null.
int CompareNullFirst(const void* a, const void* b, SZCompare compare)
{
    const char* x = *static_cast<char* const*>(a);
    const char* y = *static_cast<char* const*>(b);
    if (!x || !y)
        return (x != nullptr) - (y != nullptr);
    return compare(x, y);
}

const SZListOrder kOrder = {
    MbsCompare, MbsCompareNoCase, MbsCompareNoCaseN, CompareXSZSlots, CompareXSZSlotsNoCase, false,
};

}  // namespace

int CompareXSZSlots(const void* a, const void* b)
{
    return CompareNullFirst(a, b, MbsCompare);
}

int CompareXSZSlotsNoCase(const void* a, const void* b)
{
    // Ties are broken by byte order so that equal texts end up side by side
    // (Unique relies on it).
    int order = CompareNullFirst(a, b, MbsCompareNoCase);
    return order ? order : CompareNullFirst(a, b, MbsCompare);
}

CXSZList::CXSZList(CXSZList** other) : CSZListBase(0)
{
    // Without a source the new list simply stays empty.
    if (!other || !*other)
        return;
    CXSZList* source = *other;
    *other = nullptr;
    AppendCopiesOf(source);
    delete source;
}

const SZListOrder& CXSZList::Order() const
{
    return kOrder;
}

int32_t CXSZList::AddUnique(const char* text, SZCompare compare)
{
    int32_t index = Find(text, compare);
    // A text already present yields its existing index and nothing is added.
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
    // Taking from itself is refused, and the caller's pointer then stays set.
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
