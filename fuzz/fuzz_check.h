// The harnesses' own checks: Check(condition) stops the run, naming the
// line of the check that failed, so that a finding says which property broke.
#pragma once

#include "fuzz/fuzz_require.h"

#define Check(condition) RequireAt((condition), __LINE__)
