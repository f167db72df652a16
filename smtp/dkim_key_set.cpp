/*
 * Caches the DNS answers for one message's DKIM keys by selector and domain. The verifier calls
 * Fetch until no key is waiting; Find then serves the library's key callback without a new
 * question, and LookupFailed separates a DNS failure from a missing record.
 */
#include "smtp/dkim_key_set.h"

#include "net/dns_result.h"
#include "smtp/dkim_key_lookup.h"

#include <cstring>

namespace {

bool Same(const std::string& held, const char* text)
{
    // Null compares as empty, matching how Fetch stores a null name.
    return held == (text ? text : "");
}

// Answers that say the name has no key record, as opposed to a lookup that failed.
bool NoRecord(int code)
{
    return code == kDnsNameError || code == kDnsEmptyResponse || code == kDnsEmptyText || code == kDnsInvalid;
}

}  // namespace

int CDKIMKeySet::Fetch(CDKIMKeyLookup& lookup, const char* selector, const char* domain)
{
    Key* key = nullptr;
    for (Key& held : keys)
        if (Same(held.selector, selector) && Same(held.domain, domain))
            key = &held;
    if (!key) {
        // A new entry starts as waiting so that it falls through to the lookup below. Growing the
        // vector can move its entries, so a pointer from Find must not be kept across a Fetch.
        keys.push_back(Key{selector ? selector : "", domain ? domain : "", kDnsWaiting, CStr()});
        key = &keys.back();
    }
    if (key->code != kDnsWaiting)
        return key->code;
    key->text.Set(0, nullptr);
    key->code = lookup.LookupKey(selector, domain, key->text);
    // A record of 1025 bytes becomes kDnsFailure, so LookupFailed reports it and later calls do
    // not ask again.
    if (key->code == kDnsOk && key->text.length > kDKIMKeyRecordMax)
        key->code = kDnsFailure;
    return key->code;
}

const CDKIMKeySet::Key* CDKIMKeySet::Find(const char* selector, const char* domain) const
{
    for (const Key& key : keys)
        if (Same(key.selector, selector) && Same(key.domain, domain))
            return &key;
    return nullptr;
}

bool CDKIMKeySet::LookupFailed(const char* selector, const char* domain) const
{
    const Key* key = Find(selector, domain);
    return key && key->code != kDnsOk && key->code != kDnsWaiting && !NoRecord(key->code);
}
