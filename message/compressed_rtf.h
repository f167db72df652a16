// Compressed RTF, the form in which TNEF messages carry their RTF body: a
// 16-byte header (compressed size, raw size, type, CRC; little-endian) and
// either the raw text ("MELA") or an LZ77 stream over a 4096-byte dictionary
// ("LZFu") that starts with a fixed 207-byte RTF preset.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

namespace rtf {

inline constexpr uint32_t kUncompressedType = 0x414C454D;  // "MELA"
inline constexpr uint32_t kCompressedType = 0x75465A4C;    // "LZFu"

// Result codes of DecompressRTF.
enum : int {
    kRtfDecompressed = 0,  // the whole raw size was appended
    kRtfNotCompressedRtf = -1,  // missing, shorter than the header, wrong size field or type
    kRtfTruncated = -2,  // the stream ended early or was corrupt: what was decoded was appended
};

// Appends the RTF text of the compressed RTF in bytes[0, size) to out.
// Nothing is appended unless size is at least 16 and equals the header's
// compressed size plus 4. The CRC is not checked. The output never exceeds
// the raw size of the header nor what the input can encode, so a header
// that claims gigabytes costs no more memory than the input justifies.
// Decoding stops at the raw size, at the end-of-stream reference (the one
// that points at the write position itself), at the end of the input, and
// at a reference before the start of the output (corrupt input).
int DecompressRTF(int32_t size, const void* bytes, CStr& out);

}  // namespace rtf
