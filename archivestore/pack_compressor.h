// Compresses the payloads of pack records with zstd (level 3), keeping a
// payload raw when that does not make it smaller. Each object holds its
// own zstd context: use one per thread.
#pragma once

#include "archivestore/pack_format.h"

#include <memory>
#include <string>
#include <string_view>

// A payload as a pack record stores it.
struct StoredPayload {
    uint8_t codec = kCodecRaw;
    std::string bytes;         // compressed; empty when codec is kCodecRaw
    uint64_t rawLength = 0;
};

class CPackCompressor {
public:
    CPackCompressor();
    CPackCompressor(const CPackCompressor&) = delete;
    CPackCompressor& operator=(const CPackCompressor&) = delete;
    ~CPackCompressor();

    // raw as stored: zstd when smaller, else raw (bytes left empty, the
    // caller keeps raw).
    StoredPayload Compress(std::string_view raw);

private:
    struct Context;
    std::unique_ptr<Context> context;
};
