// Text helpers of the user database: addresses as stored, route address
// texts, the clock of its time stamps and the reading of settings lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The address as stored: lower-cased (Unicode letters too); "" for null.
std::string LowerAddress(const char* text);

// Blanks, tabs, CR and LF trimmed, then cut at the first tab, CR, LF,
// double quote or blank.
std::string RouteAddressText(const char* text);

// Seconds since 1970.
int64_t NowSeconds();

// A setting's value read as a flag: a nonzero number, or a text beginning
// "y", "true" or "on" (any case).
bool ReadsTrue(const char* text);
// A signed decimal with its commas ignored.
int64_t ReadsNumber(const char* text);
// The items of a comma-separated list, empty ones dropped.
std::vector<std::string> SplitAtComma(const char* text);
// The items of list joined with ",".
std::string JoinAtComma(const std::vector<std::string>& list);

// The lines of a settings text (or a legacy user entry): split at every CR
// or LF, empty lines dropped.
std::vector<std::string> SplitSettingLines(const std::string& text);
// The rest of the first line that begins with name and "=" (name without
// regard to case), inside that line; null when no line does.
const char* FindSettingValue(const std::vector<std::string>& lines, const char* name);
