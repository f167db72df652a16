// Domain-name vocabulary: the known top-level domains, the country-code
// list, the second-level suffixes under which names are registered (such as
// co.uk), and the registrable domain of a host name cut down by them.
#pragma once

#include <memory>

class CHashTable;
class CSZList;

// Results of GetRegistrableDomain.
enum : int {
    kDomainFound = 0,
    kDomainNone = -1,       // the host has no registrable domain
    kDomainNoRoom = -15,    // no output buffer, or one too small
};

// True when suffix is a dot followed by one of the 276 known top-level
// domains, compared without case (".Com", ".museum"); false for null, for
// text without the leading dot, and for any other suffix.
bool IsTopLevelDomain(const char* suffix);

// A new list of the 250 lower-case two-letter country codes (it differs from
// the top-level domains: it has "yu" and lacks bl, bq, cw, mf, ss and sx).
std::unique_ptr<CSZList> BuildCountryTLDList();

// Adds the 1012 second-level suffixes ("co.uk", "lkd.co.im", ...) to set as
// named items, in the order of the table.
void FillSecondLevelDomains(CHashTable& set);

// The registrable domain of the host (length bytes at host) into out, a
// buffer of size bytes, with its terminating zero: the last two labels, or
// the last three when the last two are a suffix in set. Only the last two
// dots count, so a trailing dot makes the last label with its dot the
// domain. kDomainFound; kDomainNone for a missing or empty host, a single
// label, a host that starts with the dot of its only two labels or of a
// suffix, or two dots before a suffix; kDomainNoRoom for a null out or a
// size not larger than the domain.
int GetRegistrableDomain(const CHashTable& set, int length, const char* host, int size, char* out);
