// The moment the date tests share.
#pragma once

#include <cstdint>

constexpr int64_t kJune17 = 1055876580;  // Tue 2003-06-17 19:03:00 UTC
