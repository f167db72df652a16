// Detection of, and conversion between, the three Japanese encodings:
// Shift_JIS, EUC-JP and JIS (ISO-2022-JP), by the JIS X 0208 row-cell
// arithmetic, without tables.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// The kinds DetectJapaneseEncoding tells apart.
enum JapaneseKind : int {
    kJapaneseJisNew = 1,      // ESC $ B
    kJapaneseJisOld = 2,      // ESC $ @
    kJapaneseEuc = 3,
    kJapaneseShiftJis = 4,
    kJapaneseEucOrShiftJis = 5,
    kJapaneseNone = 6,        // no 8-bit or escape data
};

// The targets of JapaneseConvert.
enum JapaneseTarget : int {
    kJapaneseToEuc = 0,
    kJapaneseToJis = 1,
    kJapaneseToShiftJis = 2,
};

// Scans from the start: an escape sequence or a byte only one encoding uses
// decides; pairs both could hold leave it at kJapaneseEucOrShiftJis and the
// scan goes on; kJapaneseNone when nothing was found.
int DetectJapaneseEncoding(const unsigned char* data, int32_t length);

// Converts data to the target encoding (JapaneseTarget) into out. The kind
// is detected; an undecided kind takes defaultKind (a JapaneseKind), and
// with defaultKind 0 or less the result is -1 and out is untouched. Text of
// kind kJapaneseNone or already of the target kind is copied. Characters the
// target cannot hold are dropped. Returns 0.
int JapaneseConvert(const unsigned char* data, int32_t length, int target, int defaultKind, CBinStr& out);
// As JapaneseConvert for text known to be of kind (no detection).
void JapaneseConvertKnown(const unsigned char* data, int32_t length, int kind, int target, CBinStr& out);
