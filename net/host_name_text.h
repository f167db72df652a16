// Checks of host names that arrive from outside (web answers, whois
// referrals, names taken from mail) before they are stored, dialled or asked.
#pragma once

#include <string>
#include <string_view>

// Whether text is a host name made of letters, digits, '-' and '.' (labels
// of 1 to 63 characters, at most 253 in all).
bool IsPlainHostName(const std::string& text);

// Whether text may be asked of a DNS server as it is: IsPlainHostName's
// rules, with '_' allowed in labels as well (service and record names).
bool IsDNSQueryName(std::string_view text);
