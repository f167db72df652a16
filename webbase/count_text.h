// A count in a page's words: the singular or the plural form a template
// gives, so that one message is "1 message held", never "1 messages held".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// forms is "singular|plural", or a single form used for every count; the
// form for count (the singular for exactly 1), with each "%ld" in it
// replaced by count in decimal: CountText("%ld message|%ld messages", 3)
// is "3 messages".
std::string CountText(std::string_view forms, int64_t count);
