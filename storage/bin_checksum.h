// The content checksum of the single-instance file store. Its value names
// the folders and files of stored contents, so every bit of it is fixed: a
// 32-bit register starting at 0 takes the file in pieces of 65535 bytes,
// every byte of a piece but its last, as
//   register = (register << 8) ^ T[((register >> 8) ^ byte) & 0xFF]
// with T the table of the CRC-16 of polynomial 0x1021 (no reflection), the
// register never masked to 16 bits. Being this weak, it only proposes which
// stored content a file may share; identity is proven by the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kBinChecksumPiece = 65535;

// Feeds every byte of data into the register.
uint32_t BinChecksumUpdate(uint32_t reg, const void* data, size_t length);
// The checksum of a whole file; false when it cannot be opened or read.
bool FileChecksum(const char* path, uint32_t* out);
