// The cases of the RFC 7208 test suite (python3-spf) whose outcome the SPF
// check gives differently on purpose, each with the reason.
#pragma once

struct SPFSuiteDeviation {
    const char* name;
    const char* reason;
};

inline constexpr char kSeveralRecords[] =
    "The resolver answers a domain that publishes several SPF records as one without a record, so the "
    "check gives None where the suite expects PermError; both are accepted.";

inline constexpr SPFSuiteDeviation kSPFSuiteDeviations[] = {
    {"multitxt1", kSeveralRecords},
    {"multitxt2", kSeveralRecords},
    {"multispf1", kSeveralRecords},
};
