// The shared header-block reader and chunked decoder: lookups without case,
// token lists, bounded lines and blocks, bytes arriving one at a time, and a
// chunked body refused as soon as its size line says it is too large.
#include "net/http_chunked_decoder.h"
#include "net/http_header_block.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A std::string must not be built from a null pointer, so an absent field turns into text that a
// comparison can report.
std::string OrNull(const char* text)
{
    return text ? text : "(null)";
}

}  // namespace

TEST(HTTPHeaderBlock, FieldsAreFoundWithoutCaseAndTrimmed)
{
    const std::string raw =
        "HTTP/1.1 200 OK\r\ncontent-length: 12 \r\nSET-COOKIE: a=1\r\nSet-Cookie:b=2\r\n"
        "Transfer-Encoding: gzip, Chunked\r\nconnection: Keep-Alive, Close\r\n\r\nbody";
    CHTTPHeaderBlock block;
    ASSERT_EQ(block.Feed(raw.data(), static_cast<int32_t>(raw.size())), kHeaderComplete);
    // The block ends after its blank line; the four bytes of "body" are not counted.
    EXPECT_EQ(block.Length(), static_cast<int32_t>(raw.size()) - 4);
    EXPECT_EQ(block.StartLine(), "HTTP/1.1 200 OK");
    // The name may be given with its colon, as here, or without it, as for Location below.
    EXPECT_EQ(OrNull(block.Get("Content-Length:")), "12");
    EXPECT_EQ(block.ContentLength(), 12);
    EXPECT_EQ(block.GetAll("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_TRUE(block.HasToken("Connection", "close"));
    EXPECT_FALSE(block.HasToken("Connection", "upgrade"));
    // Chunked comes last in the list, but gzip before it makes the whole coding one that is not
    // decoded.
    EXPECT_EQ(block.TransferCoding(), kCodingUnknown);
    EXPECT_EQ(block.Get("Location"), nullptr);
}

TEST(HTTPHeaderBlock, FramingFieldsAreReadStrictly)
{
    // Equal repeated lengths count as one value, while 5 and 6 together are a bad length. A length
    // beside chunked keeps both readings and marks the framing as ambiguous. The long run of nines
    // does not fit in 64 bits and must be refused rather than wrapped.
    struct Case {
        const char* fields;
        int coding;
        int64_t length;
        bool ambiguous;  // a body framed two ways, or by a coding not decoded
    } const cases[] = {
        {"", kCodingNone, kNoContentLength, false},
        {"transfer-encoding: CHUNKED\r\n", kCodingChunked, kNoContentLength, false},
        {"Transfer-Encoding: chunked, chunked\r\n", kCodingUnknown, kNoContentLength, true},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", kCodingUnknown, kNoContentLength, true},
        {"Transfer-Encoding: gzip\r\n", kCodingUnknown, kNoContentLength, true},
        {"Transfer-Encoding:\r\n", kCodingUnknown, kNoContentLength, true},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", kCodingChunked, 5, true},
        {"Transfer-Encoding:\tchunked\r\nContent-Length: 5\r\n", kCodingChunked, 5, true},
        {"Transfer-Encoding: chunked\r\nContent-Length: x\r\n", kCodingChunked, kBadContentLength, true},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", kCodingNone, 5, false},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", kCodingNone, kBadContentLength, false},
        {"Content-Length: -1\r\n", kCodingNone, kBadContentLength, false},
        {"Content-Length: 5x\r\n", kCodingNone, kBadContentLength, false},
        {"Content-Length: 99999999999999999999\r\n", kCodingNone, kBadContentLength, false},
    };
    for (const Case& c : cases) {
        std::string raw = std::string("POST / HTTP/1.1\r\n") + c.fields + "\r\n";
        CHTTPHeaderBlock block;
        ASSERT_EQ(block.Parse(raw.data(), static_cast<int32_t>(raw.size())), kHeaderComplete) << c.fields;
        EXPECT_EQ(block.TransferCoding(), c.coding) << c.fields;
        EXPECT_EQ(block.ContentLength(), c.length) << c.fields;
        EXPECT_EQ(block.AmbiguousBodyFraming(), c.ambiguous) << c.fields;
    }
}

TEST(HTTPHeaderBlock, MalformedAndOversizedBlocksAreRefused)
{
    // The raw text is a std::string with an explicit size where a NUL byte sits inside: 16 bytes
    // of request line, 6 of the field and 4 of line ends make 26. Two blank lines before the
    // request are accepted in the last case, six are not.
    struct Case {
        std::string raw;
        int result;
    } const cases[] = {
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", kHeaderMalformed},
        {"GET / HTTP/1.1\r\nName : value\r\n\r\n", kHeaderMalformed},
        {"GET / HTTP/1.1\r\n: value\r\n\r\n", kHeaderMalformed},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", kHeaderMalformed},
        {std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), kHeaderMalformed},
        {"\r\n\r\n\r\n\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n", kHeaderMalformed},
        {"GET / HTTP/1.1\r\nX: " + std::string(200, 'x') + "\r\n\r\n", kHeaderLineTooLong},
        {"GET / HTTP/1.1\r\n" + std::string(20, 'a') + ": 1\r\n" + std::string(20, 'b') + ": 1\r\n" +
             std::string(20, 'c') + ": 1\r\n\r\n",
         kHeaderBlockTooLong},
        {"\r\n\nGET / HTTP/1.1\nHost: bare line feeds\n\n", kHeaderComplete},
    };
    for (const Case& c : cases) {
        // A line may have 100 bytes and the block 64. The three fields take 25 bytes each, so 16 +
        // 75 passes 64 with no line near 100, while the 200-byte value must be reported as a line
        // fault although it passes both limits.
        CHTTPHeaderBlock block(100, 64);
        EXPECT_EQ(block.Feed(c.raw.data(), static_cast<int32_t>(c.raw.size())), c.result) << c.raw;
    }
}

TEST(HTTPHeaderBlock, BytesOneAtATimeGiveTheSameBlockAndALongLineFailsAtOnce)
{
    const std::string raw = "GET /x HTTP/1.1\r\nHost: a\r\nUser-Agent: b\r\n\r\nrest";
    CHTTPHeaderBlock block;
    int result = kHeaderIncomplete;
    int32_t fed = 0;
    // Each call passes the whole text from its start with one byte more, not just the new byte.
    while (result == kHeaderIncomplete && fed < static_cast<int32_t>(raw.size()))
        result = block.Feed(raw.data(), ++fed);
    ASSERT_EQ(result, kHeaderComplete);
    EXPECT_EQ(fed, static_cast<int32_t>(raw.size()) - 4);
    EXPECT_EQ(OrNull(block.Get("user-agent")), "b");

    // A line without its end is refused as soon as it passes the limit.
    CHTTPHeaderBlock bounded(100, 100000);
    std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(1000, 'x');
    // The start line takes 16 bytes, so the second line has 90 bytes here and 101 in the next
    // call, one past the limit of 100.
    EXPECT_EQ(bounded.Feed(endless.data(), 16 + 90), kHeaderIncomplete);
    EXPECT_EQ(bounded.Feed(endless.data(), 16 + 101), kHeaderLineTooLong);
}

namespace {

struct Decoded {
    int result;
    std::string body;
    int32_t consumed;
};

// Decodes coded in pieces of step bytes (0: all at once).
Decoded Decode(const std::string& coded, int64_t cap, size_t step = 0, int32_t maxLine = 64)
{
    CHTTPChunkedDecoder decoder(cap, maxLine);
    CStr out;
    out.Set(0, "");
    Decoded d{kChunkMore, "", 0};
    size_t at = 0;
    while (d.result == kChunkMore && at < coded.size()) {
        size_t piece = step ? std::min(step, coded.size() - at) : coded.size() - at;
        int32_t consumed = 0;
        d.result = decoder.Decode(coded.data() + at, static_cast<int32_t>(piece), out, &consumed);
        d.consumed += consumed;
        // The position moves by the whole piece, not by consumed: while the result is kChunkMore
        // the decoder has to take all it was given.
        at += piece;
    }
    d.body.assign(out.data ? out.data : "", out.length);
    return d;
}

}  // namespace

TEST(HTTPChunkedDecoder, BodiesDecodeWholeOrByteByByte)
{
    // Sizes are hexadecimal, so A means ten bytes. An extension, leading zeros, a blank after the
    // size and bare line feeds are accepted. Data that came before a fault or a cut stays in the
    // body.
    struct Case {
        std::string coded;
        int result;
        const char* body;
    } const cases[] = {
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", kChunkDone, "hello world"},
        {"A;note=x\r\n0123456789\r\n0\r\nX-Trailer: y\r\n\r\n", kChunkDone, "0123456789"},
        {"00003\nabc\n0\n\n", kChunkDone, "abc"},
        {"5\r\nhel", kChunkMore, "hel"},
        {"zz\r\n", kChunkMalformed, ""},
        {"5\r\nhelloXX", kChunkMalformed, "hello"},
        {"5 \r\nhello\r\n0\r\n\r\n", kChunkDone, "hello"},
    };
    for (const Case& c : cases) {
        // Steps of 1 and 3 split size lines and line ends between calls; the result must not
        // depend on that.
        for (size_t step : {size_t(0), size_t(1), size_t(3)}) {
            Decoded d = Decode(c.coded, 1000, step);
            EXPECT_EQ(d.result, c.result) << c.coded << " step " << step;
            EXPECT_EQ(d.body, c.body) << c.coded << " step " << step;
        }
    }
    // What follows the body is left for the next request.
    std::string coded = "3\r\nabc\r\n0\r\n\r\n";
    Decoded d = Decode(coded + "GET / HTTP/1.1\r\n", 1000);
    EXPECT_EQ(d.result, kChunkDone);
    EXPECT_EQ(d.consumed, static_cast<int32_t>(coded.size()));
}

TEST(HTTPChunkedDecoder, OverTheCapOrAnEndlessSizeLineIsRefusedAtOnce)
{
    // The size line alone says too much: no data byte is taken.
    Decoded d = Decode("3E9\r\n" + std::string(1001, 'x'), 1000);
    // 3E9 is 1001, one more than the cap.
    EXPECT_EQ(d.result, kChunkTooLarge);
    EXPECT_EQ(d.body, "");
    // Chunks that add up beyond the cap.
    d = Decode("1F4\r\n" + std::string(500, 'a') + "\r\n1F5\r\n", 1000, 7);
    // 1F4 and 1F5 are 500 and 501, together 1001; the first chunk is already decoded and stays in
    // the output.
    EXPECT_EQ(d.result, kChunkTooLarge);
    EXPECT_EQ(d.body.size(), 500u);
    // A run of digits never wraps around.
    d = Decode(std::string(40, 'f') + "\r\n", 1000);
    // Forty hexadecimal digits are 160 bits, far more than the 64 of the cap's type.
    EXPECT_EQ(d.result, kChunkTooLarge);
    // Leading zeros or an extension past the line limit: refused before any line end.
    d = Decode(std::string(65, '0'), 1000, 1);
    EXPECT_EQ(d.result, kChunkLineTooLong);
    // The 65th zero is refused and not counted as consumed.
    EXPECT_EQ(d.consumed, 64);
    d = Decode("5;" + std::string(100, 'e'), 1000);
    EXPECT_EQ(d.result, kChunkLineTooLong);
    d = Decode("0\r\n" + std::string(100, 't'), 1000);
    // The line limit also holds for the trailer after the last chunk.
    EXPECT_EQ(d.result, kChunkLineTooLong);
}
