// Reading the text of an SPF record: where its terms begin and end, what
// each term is, and the record read whole into its terms by the grammar of
// SPF version 1.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kinds of term, in the order their names are recognised.
enum : int {
    kSPFTermAll,
    kSPFTermA,
    kSPFTermMX,
    kSPFTermPTR,
    kSPFTermIP4,
    kSPFTermIP6,
    kSPFTermInclude,
    kSPFTermExists,
    kSPFTermRedirect,
    kSPFTermExp,
    kSPFTermModifier,  // a modifier of another name ("name=value", "default=deny" too): ignored
    kSPFTermUnknown,
};

// Blanks and ";" separate terms.
bool IsSPFSeparator(char c);
// True when c is one of the non-zero bytes of set (a zero byte in a record
// is a byte like any other, never the end of set).
bool IsSPFCharIn(char c, const char* set);
// The position just past the version prefixes at the start of record
// ("v=spf1" and the "spf2.0" scopes, compared without case).
int32_t SkipSPFVersion(const char* record, int32_t length);
// The end of the term starting at start: the next separator or length.
int32_t SPFTermEnd(const char* record, int32_t start, int32_t length);
// What the term of length bytes at text (without its qualifier) is, by its
// name compared without case; the name's length in *nameLength. A name is
// recognised only when the term ends after it or goes on with ":", "/" or
// "="; "redirect" only with "=". Any other name made of a letter, then
// letters, digits, "-", "_" and ".", followed by "=" is kSPFTermModifier.
int RecogniseSPFTerm(const char* text, int32_t length, int32_t* nameLength);

// The characters a macro may name as delimiters.
inline constexpr char kSPFMacroDelimiters[] = ".-+,/_=";

// One term of a record as read: what it is, its qualifier and the parts of
// its argument.
struct CSPFTerm {
    int kind = kSPFTermUnknown;
    char qualifier = '+';
    std::string domain;  // the domain written (macros unexpanded); empty: the domain evaluated
    std::string value;   // ip4 and ip6: the network address; default: the text after "="
    int prefix4 = -1;    // the IPv4 prefix length written (ip4, a, mx); -1 for none
    int prefix6 = -1;    // the IPv6 prefix length written (ip6, a, mx); -1 for none
};

// Reads the terms of the length bytes at record (after its version, as
// SkipSPFVersion) into terms by the grammar of SPF version 1. False, with
// terms incomplete, when any term breaks it: a name that is neither a
// mechanism nor a modifier, an argument that is missing, not allowed or
// malformed (a domain that does not end in a top label or a macro, a bad
// macro, an address or a prefix out of its range), a byte outside
// printable ASCII, a second redirect or exp. Such a record gives no result
// but a permanent error, whatever its other terms say.
bool ParseSPFRecord(const char* record, int32_t length, std::vector<CSPFTerm>& terms);
// What stands in the way of asking DNS for a name.
enum : int {
    kSPFNameFine = 0,
    kSPFNameTooLong = 1,    // empty, over 253 bytes, or a label over 63
    kSPFNameMalformed = 2,  // an empty label, or a control byte
};
// Whether name may be asked of DNS (a final dot is allowed).
int CheckSPFName(const char* name, int32_t length);
// The items of a DNS answer joined by commas (addresses or names), each
// without its final dots, the first limit of them.
std::vector<std::string> SplitSPFAnswer(const CStr& answer, size_t limit);
