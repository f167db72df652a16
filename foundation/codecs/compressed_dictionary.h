// The preset dictionary of compressed strings of kind 3: 7,043 bytes of
// frequent e-mail text, compiled in from foundation/data/compressed_dictionary.txt.
// Kind-3 data expands only with exactly these bytes.
#pragma once

#include <cstdint>

extern const unsigned char kCompressedDictionary[];
extern const int32_t kCompressedDictionaryLength;
