// libFuzzer harness for the HTTP header-block reader and the chunked
// decoder. The input is fed whole and in pieces (the first byte picks the
// piece size), and the two runs must agree: an incremental reader that
// looked at a byte twice, or lost its place between pieces, shows here.
#include "net/http_chunked_decoder.h"
#include "net/http_header_block.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct HeaderRun {
    int result;
    int32_t length;
    std::string fields;
};

HeaderRun ReadHeader(const char* data, int32_t size, int32_t piece)
{
    CHTTPHeaderBlock block(512, 4096);
    int result = kHeaderIncomplete;
    for (int32_t fed = 0; result == kHeaderIncomplete && fed < size;) {
        fed = piece > 0 && size - fed > piece ? fed + piece : size;
        result = block.Feed(data, fed);
    }
    HeaderRun run{result, block.Length(), std::string(block.StartLine())};
    if (result == kHeaderComplete) {
        for (int32_t i = 0; i < block.FieldCount(); ++i) {
            run.fields += std::string(block.FieldName(i)) + ":" + std::string(block.FieldValue(i)) + "\n";
            if (!block.Get(block.FieldName(i)))
                abort();
        }
        const int64_t length = block.ContentLength();
        const int coding = block.TransferCoding();
        // A request the server reads has one framing: chunked alone, or a length.
        if (!block.AmbiguousBodyFraming() && coding != kCodingNone &&
            (coding != kCodingChunked || length != kNoContentLength))
            abort();
        block.HasToken("Connection", "close");
        if (block.Length() > size)
            abort();
    }
    return run;
}

struct ChunkRun {
    int result;
    std::string body;
    int32_t consumed;
};

ChunkRun Decode(const char* data, int32_t size, int32_t piece)
{
    CHTTPChunkedDecoder decoder(4096, 64);
    CStr out;
    out.Set(0, "");
    ChunkRun run{kChunkMore, "", 0};
    for (int32_t at = 0; run.result == kChunkMore && at < size;) {
        int32_t length = piece > 0 && size - at > piece ? piece : size - at;
        int32_t consumed = 0;
        run.result = decoder.Decode(data + at, length, out, &consumed);
        if (consumed < 0 || consumed > length)
            abort();
        run.consumed += consumed;
        at += length;
    }
    run.body.assign(out.data ? out.data : "", out.length);
    if (decoder.Decoded() != out.length || out.length > 4096)
        abort();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    int32_t piece = bytes[0] % 17;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    int32_t length = static_cast<int32_t>(size - 1);

    HeaderRun whole = ReadHeader(data, length, 0);
    HeaderRun pieces = ReadHeader(data, length, piece);
    if (whole.result != pieces.result || whole.length != pieces.length || whole.fields != pieces.fields)
        abort();
    CHTTPHeaderBlock parsed;
    parsed.Parse(data, length);

    ChunkRun all = Decode(data, length, 0);
    ChunkRun cut = Decode(data, length, piece);
    if (all.result != cut.result || all.body != cut.body)
        abort();
    if (all.result == kChunkDone && all.consumed != cut.consumed)
        abort();
    return 0;
}
