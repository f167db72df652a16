// The two-letter country code of an SMTP client by the IP location table:
// what the message names and the "ipcode" meta value carry.
#pragma once

#include <string>

class CIPLocation;

// "UU" when there is no address or no range holds it, "AA" when its range
// has no location record with a code, else the record's code as the table
// holds it (upper case). Empty without a table.
std::string ClientCountryCode(const CIPLocation* table, const char* address);
