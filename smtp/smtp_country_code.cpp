/*
 * Looks the address up in the table and keeps a failed lookup, "UU", distinct from a range without
 * a code, "AA".
 */
#include "smtp/smtp_country_code.h"

#include "net/ip_location.h"

std::string ClientCountryCode(const CIPLocation* table, const char* address)
{
    if (!table)
        return {};
    int slot = 0;
    if (!address || !*address || table->Lookup(address, &slot) != kLocatorOk)
        return "UU";
    const CIPLocationEntry* entry = table->GetLocation(slot);
    return entry && !entry->code.empty() ? entry->code : "AA";
}
