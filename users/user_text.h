// Text helpers of the user database: addresses as stored, route address
// texts and the clock of its time stamps.
#pragma once

#include <cstdint>
#include <string>

// The address as stored: lower-cased (Unicode letters too); "" for null.
std::string LowerAddress(const char* text);

// Blanks, tabs, CR and LF trimmed, then cut at the first tab, CR, LF,
// double quote or blank.
std::string RouteAddressText(const char* text);

// Seconds since 1970.
int64_t NowSeconds();
