// Lists of address patterns from the settings (senders, recipients): whole
// addresses or wildcard patterns ('*', '?'), separated by commas or blanks,
// matched against a whole address without regard to case.
#pragma once

#include "foundation/rules/wild_list.h"

#include <cstdint>
#include <memory>

// The patterns of text in lower case; null when it has none.
std::unique_ptr<CWildList> AddressPatternsOf(const char* text);
// The index of the first pattern of patterns (may be null) that address
// matches, or kSmtpNotFound.
int32_t FindAddressPattern(const CWildList* patterns, const char* address);
