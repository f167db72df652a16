// Fixed values of the DNS message format (RFC 1035) and the lookup kinds
// of the resolver, shared by the query builder, the reader and the
// resolver.
#pragma once

#include <cstdint>

// Record types the system asks for or reads.
enum : int {
    kDnsTypeA = 1,
    kDnsTypeNS = 2,
    kDnsTypeCNAME = 5,
    kDnsTypePTR = 12,
    kDnsTypeMX = 15,
    kDnsTypeTXT = 16,
    kDnsTypeAAAA = 28,
};

constexpr int kDnsClassIN = 1;

// Lookup kinds: what a cache entry holds and how a reply is read into its
// text.
enum : int {
    kDnsKindMX = 1,
    kDnsKindDKIMKey = 2,
    kDnsKindPTR = 3,
    kDnsKindA = 4,
    kDnsKindSPF = 5,
    kDnsKindTXT = 6,
    kDnsKindAAAA = 7,
};

constexpr int32_t kDnsHeaderSize = 12;
constexpr int32_t kDnsQueryBufferSize = 524;  // buffer of a built query
constexpr int32_t kDnsMaxNameLength = 255;    // encoded name, final zero included
constexpr int32_t kDnsMaxLabelLength = 63;
constexpr int32_t kDnsKeptRecordData = 2048;  // bytes of one record's data that are read
constexpr int32_t kDnsReceiveSize = 1024;     // receive buffer of a UDP exchange

// Header bits: byte 2 holds QR, opcode, AA, TC and RD; byte 3 RA and the
// reply code.
constexpr unsigned char kDnsFlagResponse = 0x80;
constexpr unsigned char kDnsFlagTruncated = 0x02;
constexpr unsigned char kDnsFlagRecursionDesired = 0x01;
constexpr unsigned char kDnsFlagRecursionAvailable = 0x80;
