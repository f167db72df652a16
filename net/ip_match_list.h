// The address filter of a listening socket and of the protocol checks: an
// allowed-only list, a disallowed list and an always-allowed list of
// IPv4 patterns (ip_pattern_list.h), each absent until set.
#pragma once

#include "net/ip_pattern_list.h"

#include <cstdint>
#include <memory>

class CSZList;

class CIPMatchList {
public:
    CIPMatchList() = default;
    CIPMatchList(const CIPMatchList&) = delete;
    CIPMatchList& operator=(const CIPMatchList&) = delete;
    virtual ~CIPMatchList();

    // Replaces all three lists. A given CSZList becomes the new pattern list
    // and is deleted, the caller's pointer set to null; a null address or
    // list leaves that list absent.
    void SetLists(CSZList** allowedOnly, CSZList** disallowed, CSZList** alwaysAllowed);

    // 1 when the dotted address may connect, else 0. With an allowed-only
    // list only its members pass; otherwise members of the always-allowed
    // list pass, members of the disallowed list are refused and everyone else
    // passes. *explicitAllow is 1 when a list let the address in by name.
    int Check(const char* address, int* explicitAllow) const;

    // The first disallowed pattern that address matches, or null.
    const char* FindDisallowed(const char* address) const;
    // Whether an allowed-only list is set.
    bool HasAllowedOnly() const { return allowedOnly_ != nullptr; }

    void Clear();
    int64_t GetMemorySize() const;

private:
    std::unique_ptr<CIPPatternList> allowedOnly_;
    std::unique_ptr<CIPPatternList> disallowed_;
    std::unique_ptr<CIPPatternList> alwaysAllowed_;
};
