// The cases of the RFC 7208 test suite (python3-spf) whose outcome the SPF
// check gives differently on purpose, each with the reason.
#pragma once

#include <array>

struct SPFSuiteDeviation {
    const char* name;
    const char* reason;
};

// None today: every case of the suite gives one of the results it accepts.
inline constexpr std::array<SPFSuiteDeviation, 0> kSPFSuiteDeviations{};
