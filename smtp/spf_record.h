// Reading the text of an SPF record: where its terms begin and end, what
// each term is, and the prefix length written in a term.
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
    kSPFTermDefault,
    kSPFTermModifier,  // a modifier of another name ("name=value"): ignored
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
// The number after the first "/" of the length bytes at text; -1 when
// there is none or a second "/" (an IPv6 prefix) follows it.
int SPFPrefixLength(const char* text, int32_t length);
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
// True when the addresses of answer hold ip exactly as text.
bool SPFAnswerHolds(const CStr& answer, const char* ip);
