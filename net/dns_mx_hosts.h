// The mail hosts of an MX answer text ("pref:host." items joined by
// commas) in order of preference, as every MX lookup hands them on.
#pragma once

#include <string>
#include <vector>

// Splits text at commas (empty items skipped), trims dots at both ends of
// each item, drops items that name a 127.x or 0.0.0.0 host, orders the rest
// by their leading preference (equal ones keep the answer's order) and
// keeps the host after the first colon. Returns the number of items the
// text held before dropping; hosts gets what is left.
int MXTextToHosts(const char* text, std::vector<std::string>& hosts);
