// Whole numbers a program reads from its environment, such as the hooks
// through which tests of the whole program shorten its long waits.
#pragma once

#include <cstdint>

// The whole number (at least 1) that the environment variable name begins
// with; fallback when it is unset, does not begin with a whole number, or
// gives less than 1.
int32_t PositiveEnvironmentNumber(const char* name, int32_t fallback);
