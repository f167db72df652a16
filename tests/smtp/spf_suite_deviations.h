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
inline constexpr char kNoSyntaxCheck[] =
    "A record is read for the names of its terms only, and there is no PermError: a malformed argument "
    "(a domain, an address, a prefix, a second redirect) makes its term not match, or match as far as it "
    "can be read, and evaluation goes on.";
inline constexpr char kIncludeAtTop[] =
    "An included domain without a usable record gives None at the top level (code 0), and there is no "
    "PermError result.";
inline constexpr char kSlashEndsDomain[] =
    "A term's domain ends at its first slash.";
inline constexpr char kExpIgnored[] =
    "exp is never fetched nor checked.";
inline constexpr char kMacroEnds[] =
    "A macro that is not understood ends the expansion with the text made so far.";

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
    {"non-ascii-policy", kNoSyntaxCheck},
    {"control-char-policy", kNoSyntaxCheck},
    {"badip4", kNoSyntaxCheck},
    {"invalid-domain", kNoSyntaxCheck},
    {"all-arg", kNoSyntaxCheck},
    {"all-cidr", kNoSyntaxCheck},
    {"ptr-cidr", kNoSyntaxCheck},
    {"a-bad-cidr4", kNoSyntaxCheck},
    {"a-bad-cidr6", kNoSyntaxCheck},
    {"a-dual-cidr-ip4-err", kNoSyntaxCheck},
    {"a-bad-domain", kNoSyntaxCheck},
    {"a-numeric", kNoSyntaxCheck},
    {"a-numeric-toplabel", kNoSyntaxCheck},
    {"a-bad-toplabel", kNoSyntaxCheck},
    {"a-only-toplabel", kNoSyntaxCheck},
    {"a-only-toplabel-trailing-dot", kNoSyntaxCheck},
    {"include-cidr", kNoSyntaxCheck},
    {"mx-bad-cidr4", kNoSyntaxCheck},
    {"mx-bad-cidr6", kNoSyntaxCheck},
    {"mx-bad-domain", kNoSyntaxCheck},
    {"mx-numeric-top-label", kNoSyntaxCheck},
    {"mx-bad-toplab", kNoSyntaxCheck},
    {"exists-empty-domain", kNoSyntaxCheck},
    {"exists-implicit", kNoSyntaxCheck},
    {"exists-cidr", kNoSyntaxCheck},
    {"cidr4-33", kNoSyntaxCheck},
    {"cidr4-032", kNoSyntaxCheck},
    {"bare-ip4", kNoSyntaxCheck},
    {"bad-ip4-port", kNoSyntaxCheck},
    {"bad-ip4-short", kNoSyntaxCheck},
    {"ip4-dual-cidr", kNoSyntaxCheck},
    {"bare-ip6", kNoSyntaxCheck},
    {"cidr6-129", kNoSyntaxCheck},
    {"cidr6-bad", kNoSyntaxCheck},
    {"ip6-bad1", kNoSyntaxCheck},
    {"redirect-syntax-error", kNoSyntaxCheck},
    {"redirect-empty-domain", kNoSyntaxCheck},
    {"redirect-twice", kNoSyntaxCheck},
    {"unknown-modifier-syntax", kNoSyntaxCheck},
    {"include-permerror", kIncludeAtTop},
    {"include-none", kIncludeAtTop},
    {"a-colon-domain", kSlashEndsDomain},
    {"mx-colon-domain", kSlashEndsDomain},
    {"a-null", kNoSyntaxCheck},
    {"mx-null", kNoSyntaxCheck},
    {"exp-empty-domain", kExpIgnored},
    {"exp-syntax-error", kExpIgnored},
    {"exp-twice", kExpIgnored},
    {"exp-only-macro-char", kExpIgnored},
    {"invalid-embedded-macro-char", kMacroEnds},
    {"invalid-trailing-macro-char", kMacroEnds},
};
