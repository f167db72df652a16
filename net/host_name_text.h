// Checks of host names that arrive from outside (web answers, whois
// referrals) before they are stored or dialled.
#pragma once

#include <string>

// Whether text is a host name made of letters, digits, '-' and '.' (labels
// of 1 to 63 characters, at most 253 in all).
bool IsPlainHostName(const std::string& text);
