// The zstd compressor of pack payloads.
#include "archivestore/pack_compressor.h"

#include <zstd.h>

namespace {

constexpr int kPackZstdLevel = 3;

}  // namespace

struct CPackCompressor::Context {
    ZSTD_CCtx* zstd = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(zstd); }
};

CPackCompressor::CPackCompressor() : context(std::make_unique<Context>()) {}

CPackCompressor::~CPackCompressor() = default;

StoredPayload CPackCompressor::Compress(std::string_view raw)
{
    StoredPayload stored;
    stored.rawLength = raw.size();
    size_t bound = ZSTD_compressBound(raw.size());
    stored.bytes.resize(bound);
    size_t packed = ZSTD_compressCCtx(context->zstd, stored.bytes.data(), bound, raw.data(), raw.size(), kPackZstdLevel);
    if (ZSTD_isError(packed) || packed >= raw.size()) {
        stored.bytes.clear();
        stored.bytes.shrink_to_fit();
        return stored;
    }
    stored.codec = kCodecZstd;
    stored.bytes.resize(packed);
    return stored;
}
