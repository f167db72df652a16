// CRC-32C (Castagnoli), as the spool and pack records carry it: the SSE4.2
// instruction where the processor has it, else a table.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc (0 to start) over length bytes of data.
uint32_t Crc32c(uint32_t crc, const void* data, size_t length);
