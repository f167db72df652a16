/*
 * Decides whether an address may connect by asking up to three pattern lists in a fixed order of
 * precedence. SetLists turns the caller's text lists into pattern lists owned here, and Check and
 * FindDisallowed only read them. An absent list is a null pointer and contains no address.
 */
#include "net/ip_match_list.h"

#include "foundation/containers/sz_list.h"
#include "net/ip_pattern_list.h"
#include "net/net_result.h"

#include <initializer_list>
#include <new>

namespace {

void Replace(std::unique_ptr<CIPPatternList>& list, CSZList** texts)
{
    // The old list goes before the input is tested, so a null input still clears it.
    list.reset();
    if (!texts || !*texts)
        return;
    list.reset(new (std::nothrow) CIPPatternList((*texts)->count, (*texts)->items));
    delete *texts;
    *texts = nullptr;
}

bool Contains(const std::unique_ptr<CIPPatternList>& list, const char* address)
{
    return list && list->Find(address) >= 0;
}

}  // namespace

CIPMatchList::~CIPMatchList()
{
    Clear();
}

void CIPMatchList::SetLists(CSZList** allowedOnly, CSZList** disallowed, CSZList** alwaysAllowed)
{
    Replace(allowedOnly_, allowedOnly);
    Replace(disallowed_, disallowed);
    Replace(alwaysAllowed_, alwaysAllowed);
}

int CIPMatchList::Check(const char* address, int* explicitAllow) const
{
    int explicitly = 0;
    int allowed;
    // Once this list exists the other two are not consulted: an address on both this list and the
    // disallowed one passes, and an empty list refuses everyone.
    if (allowedOnly_) {
        allowed = Contains(allowedOnly_, address);
        explicitly = allowed;
    } else if (Contains(alwaysAllowed_, address)) {
        allowed = 1;
        explicitly = 1;
    } else {
        // Passing merely because no list refuses the address leaves explicitly at 0.
        allowed = !Contains(disallowed_, address);
    }
    if (explicitAllow)
        *explicitAllow = explicitly;
    return allowed;
}

const char* CIPMatchList::FindDisallowed(const char* address) const
{
    int32_t index = disallowed_ ? disallowed_->Find(address) : kNetNotFound;
    // A non-negative index also proves that disallowed_ is set, since an absent list gives a
    // negative one.
    return index >= 0 ? disallowed_->TextAt(index) : nullptr;
}

void CIPMatchList::Clear()
{
    allowedOnly_.reset();
    disallowed_.reset();
    alwaysAllowed_.reset();
}

int64_t CIPMatchList::GetMemorySize() const
{
    int64_t size = sizeof *this;
    for (const CIPPatternList* list : {allowedOnly_.get(), disallowed_.get(), alwaysAllowed_.get()})
        if (list)
            size += list->GetMemorySize();
    return size;
}
