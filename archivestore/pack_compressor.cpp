// The zstd compressor of pack payloads.
#include "archivestore/pack_compressor.h"

#include <zstd.h>

namespace {

constexpr int kPackZstdLevel = 3;
// Frames are made in a buffer kept between calls up to this size; a larger
// payload gets one of its own for the call.
constexpr size_t kKeptFrameBuffer = 4 << 20;

}  // namespace

struct CPackCompressor::Context {
    ZSTD_CCtx* zstd = ZSTD_createCCtx();
    std::string frame;
    ~Context() { ZSTD_freeCCtx(zstd); }
};

CPackCompressor::CPackCompressor() : context(std::make_unique<Context>()) {}

CPackCompressor::~CPackCompressor() = default;

StoredPayload CPackCompressor::Compress(std::string_view raw)
{
    StoredPayload stored;
    stored.rawLength = raw.size();
    // The frame is made in a kept buffer and copied out at its own size:
    // no buffer of the bound's size to allocate, clear and keep per call.
    size_t bound = ZSTD_compressBound(raw.size());
    std::string own;
    std::string& frame = bound <= kKeptFrameBuffer ? context->frame : own;
    if (frame.size() < bound)
        frame.resize(bound);
    size_t packed = ZSTD_compressCCtx(context->zstd, frame.data(), bound, raw.data(), raw.size(), kPackZstdLevel);
    if (ZSTD_isError(packed) || packed >= raw.size())
        return stored;
    stored.codec = kCodecZstd;
    stored.bytes.assign(frame.data(), packed);
    return stored;
}
