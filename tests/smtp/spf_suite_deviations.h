// The cases of the RFC 7208 test suite (python3-spf) whose outcome the SPF
// check gives differently on purpose, each with the reason.
#pragma once

struct SPFSuiteDeviation {
    const char* name;
    const char* reason;
};

inline constexpr char kIPv4Only[] =
    "The network core is IPv4 only: an IPv6 client address matches no ip4, a or mx term (a prefix of 0 "
    "matches any address) and ip6 never matches.";
inline constexpr char kSeveralRecords[] =
    "The resolver answers a domain that publishes several SPF records as one without a record, so the "
    "check gives None where the suite expects PermError; both are accepted.";

inline constexpr SPFSuiteDeviation kSPFSuiteDeviations[] = {
    {"ptr-match-ip6", kIPv4Only},
    {"ptr-case-change", kIPv4Only},
    {"a-dual-cidr-ip6-match", kIPv4Only},
    {"a-cidr4-0-ip6", kIPv4Only},
    {"a-cidr6-0-ip6", kIPv4Only},
    {"a-ip6-dualstack", kIPv4Only},
    {"mx-cidr4-0-ip6", kIPv4Only},
    {"mx-cidr6-0-ip6", kIPv4Only},
    {"ip4-mapped-ip6", kIPv4Only},
    {"cidr6-0", kIPv4Only},
    {"cidr6-33", kIPv4Only},
    {"bytes-bug", kIPv4Only},
    {"a-colon-domain-ip4mapped", kIPv4Only},
    {"mx-colon-domain-ip4mapped", kIPv4Only},
    {"multitxt1", kSeveralRecords},
    {"multitxt2", kSeveralRecords},
    {"multispf1", kSeveralRecords},
};
