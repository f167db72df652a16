// A string whose content can be compressed and expanded in place.
//
// A compressed string is a header and a zlib stream. Two layouts, told apart
// by the first eight bytes:
//   kind 1:     "191605D2", the length before compression ("%10ld"), a zero
//               byte, then the stream (default level, no preset dictionary);
//   kinds 3, 6: "59662D2T", the kind as one byte, the length ("%10ld"), a zero
//               byte, then the stream. Kind 3 is level 9 with the built-in
//               dictionary (compressed_dictionary.h); kind 6 uses the caller's
//               level and dictionary, which must be given again to expand it.
// Stored data, peers and the command-line tools carry this format, so every
// byte of it is fixed.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CCompressedStr : public CStr {
public:
    CCompressedStr() = default;
    ~CCompressedStr() override = default;

    // Replaces the content by its compressed form. level and dictionary are
    // used by kind 6 only. kCompressedOk on success; kCompressedNoMemory for
    // an empty string or when memory runs out; kCompressedNoRoom when the
    // output did not fit; kCompressedDamaged on a data error; kCompressedFailed on any
    // other failure, a kind other than 1, 3 and 6 among them. The content is
    // unchanged on failure.
    int Compress(int kind, int level, int32_t dictLength, const void* dictionary);
    // Replaces the content by the expanded bytes; the dictionary is used for
    // kind 6 only. kCompressedOk on success; kCompressedDamaged when the string is not a compressed string
    // of a known kind, its stored length is 0 or the stream is damaged or cut
    // short; kCompressedNoRoom when the stream expands beyond the stored
    // length; kCompressedNoMemory when memory runs out;
    // kCompressedNeedsDictionary when the stream needs a dictionary and none
    // was given; kCompressedFailed on any other failure. The content is unchanged on failure.
    int Decompress(int32_t dictLength, const void* dictionary);
    // 1 for the first tag, the kind byte for the second, 0 otherwise.
    int GetKind() const;
    bool IsCompressed() const;
};

// One-call deflate of data into out (*outLength bytes of room; on return the
// bytes written), setting the preset dictionary when one is given. zlib's
// codes: 0 on success, -5 (Z_BUF_ERROR) when out is too small.
int DeflateBuffer(char* out, int32_t* outLength, const char* data, int32_t length, int level,
                  int32_t dictLength, const void* dictionary);
// One-call inflate of a whole zlib stream into out (*outLength bytes of room;
// on return the bytes written), setting the dictionary when the stream asks
// for it. zlib's codes: 0 on success; -5 (Z_BUF_ERROR) when out is too small;
// -3 (Z_DATA_ERROR) for damaged data, a wrong dictionary or a stream that
// ends early; 2 (Z_NEED_DICT) when the stream needs a dictionary and none
// was given.
int InflateBuffer(char* out, int32_t* outLength, const char* data, int32_t length,
                  int32_t dictLength, const void* dictionary);
