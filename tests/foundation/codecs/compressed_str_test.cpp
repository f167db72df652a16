/*
 * Checks the packed string format from both sides: strings are compressed and expanded by the C++
 * class, and each direction is also matched against Python's zlib. Two layouts are pinned byte by
 * byte. Kind 1 has an 8-byte tag, a ten-character length, a NUL and the zlib stream from byte 19,
 * while kinds 3 and 6 put a kind byte after their tag, so their stream starts at byte 20. Most
 * tests go through two helpers, one that compresses a text and one that expands packed bytes,
 * compares the result code and checks that a failure left the string alone. Damaged input is made
 * by editing bytes of a valid packed string at these fixed offsets.
 */
#include "foundation/codecs/compressed_dictionary.h"
#include "foundation/codecs/compressed_str.h"
#include "tests/foundation/python_oracle.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/foundation/byte_samples.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

// The length is passed explicitly, so content with NUL bytes, which both the binary samples and
// packed strings have, is not cut at the first one.
void SetContent(CBinStr& s, const std::string& bytes)
{
    s.Set(static_cast<int32_t>(bytes.size()), bytes.data());
}

std::string BuiltInDictionary()
{
    return std::string(reinterpret_cast<const char*>(kCompressedDictionary), kCompressedDictionaryLength);
}

// A dictionary a caller might bring for kind 6.
const std::string kOwnDictionary = "Subject: Invoice\r\nFrom: accounts@example.com\r\nPlease find attached";

// Adds whole records until the size is reached, so the result is usually somewhat longer than
// asked and callers must use its size(). The same argument gives the same text each time, which
// the tests that build their samples twice depend on. The product i * 7919 fits an int up to about
// 271,000 records, far more than the 5 MiB used here needs.
std::string MailText(size_t atLeast)
{
    std::string text;
    for (int i = 0; text.size() < atLeast; i++)
        text += "Received: from mail" + std::to_string(i % 97) +
                ".example.com by mx.example.org with ESMTP id " + std::to_string(i * 7919) +
                "\r\nSubject: Re: quarterly report\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n"
                "Please see the figures below.\r\n";
    return text;
}

// Every byte value three times over, then three NULs.
std::string EveryByteThrice()
{
    return AllBytes() + AllBytes() + AllBytes() + Bytes("\0\0\0", 3);
}

// Texts every direction is tried with: small, binary, e-mail, incompressible.
std::vector<std::string> SampleTexts()
{
    return {"a", "abc", EveryByteThrice(), MailText(40000), RandomBytes(70000, 5)};
}

// Returns the packed bytes, header included. It uses EXPECT because gtest's ASSERT macros need a
// function returning void; after a failed compression the caller therefore goes on with whatever
// the string holds.
std::string Compressed(const std::string& text, int kind, int level = -1, const std::string& dictionary = "")
{
    CCompressedStr s;
    SetContent(s, text);
    // An empty dictionary is passed as length 0 with a null pointer, which is how these tests say
    // "no dictionary".
    EXPECT_EQ(s.Compress(kind, level, static_cast<int32_t>(dictionary.size()),
                         dictionary.empty() ? nullptr : dictionary.data()),
              0);
    return Text(s);
}

// Decompresses packed; expects result, and on failure that nothing changed.
std::string Expanded(const std::string& packed, int expectedResult, const std::string& dictionary = "")
{
    // The return value is the expanded text on success and the packed input on failure. Callers
    // that expect a failure can ignore it, since the result code and the unchanged content are
    // both checked here.
    CCompressedStr s;
    SetContent(s, packed);
    int result = s.Decompress(static_cast<int32_t>(dictionary.size()), dictionary.empty() ? nullptr : dictionary.data());
    EXPECT_EQ(result, expectedResult);
    if (result != 0) {
        EXPECT_EQ(Text(s), packed) << "a failed expansion changed the string";
    }
    return Text(s);
}

std::string LengthField(long value)
{
    char field[32];
    // Ten is a minimum width: 3 becomes nine blanks and a digit, and 2000000000 fills the field
    // exactly. A longer number would widen the field and shift the NUL and the stream behind it,
    // so callers must stay within ten characters.
    std::snprintf(field, sizeof field, "%10ld", value);
    return field;
}

TEST(CompressedStr, BuiltInDictionaryIsTheDataFile)
{
    std::ifstream file(SourcePath("/foundation/data/compressed_dictionary.txt"), std::ios::binary);
    // The extra parentheses around the first iterator matter: without them the line would declare
    // a function instead of reading the file. A file that cannot be opened reads as empty and
    // fails the comparison below.
    std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kCompressedDictionaryLength, 7043);
    EXPECT_EQ(BuiltInDictionary(), onDisk);
}

TEST(CompressedStr, Kind1Layout)
{
    CCompressedStr s;
    SetContent(s, "abc");
    ASSERT_EQ(s.Compress(1, -1, 0, nullptr), 0);
    std::string packed = Text(s);
    // Guards the reads of packed[19] and packed[20], the two bytes of the zlib header.
    ASSERT_GT(packed.size(), 21u);
    // Eight tag bytes, ten length characters and one NUL make the 19 bytes compared here.
    EXPECT_EQ(packed.substr(0, 19), "191605D2" + std::string("         3") + Bytes("\0", 1));
    EXPECT_EQ(static_cast<unsigned char>(packed[19]) & 0x0F, 8) << "deflate method of a zlib header";
    EXPECT_EQ((static_cast<unsigned char>(packed[20]) & 0x20), 0) << "no preset dictionary";
    EXPECT_EQ(s.GetKind(), 1);
    EXPECT_TRUE(s.IsCompressed());
    EXPECT_EQ(s.data[s.length], 0);

    ASSERT_EQ(s.Decompress(0, nullptr), 0);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.data[s.length], 0);
    // Expanding leaves 256 bytes of room beyond the content, whereas a freshly compressed string
    // has only one spare byte.
    EXPECT_EQ(s.capacity, 3 + 256);
    // The same object now holds plain text, so its kind is back to 0. The kind follows from the
    // content; it also shows for bytes that were merely set and never compressed by this object.
    EXPECT_EQ(s.GetKind(), 0);
    EXPECT_FALSE(s.IsCompressed());
}

TEST(CompressedStr, Kind3UsesTheBuiltInDictionary)
{
    std::string text = MailText(2000);
    std::string packed = Compressed(text, 3);
    // The header takes 20 bytes, the zlib header 2 and the dictionary id 4, so bytes up to index
    // 25 must exist before they are read.
    ASSERT_GT(packed.size(), 26u);
    EXPECT_EQ(packed.substr(0, 9), std::string("59662D2T") + '\x03');
    EXPECT_EQ(packed.substr(9, 10), LengthField(static_cast<long>(text.size())));
    EXPECT_EQ(packed[19], 0);
    // zlib header: FDICT set and the dictionary's Adler-32 after it.
    EXPECT_NE(static_cast<unsigned char>(packed[21]) & 0x20, 0);
    // The inner call with a null buffer returns Adler-32's starting value, 1; the outer call then
    // runs over the whole dictionary.
    uLong dictId = adler32(adler32(0, nullptr, 0), kCompressedDictionary, kCompressedDictionaryLength);
    uLong stored = 0;
    // The id is stored with its highest byte first, so bytes 01 02 03 04 are put together as
    // 0x01020304.
    for (int i = 22; i < 26; i++)
        stored = (stored << 8) | static_cast<unsigned char>(packed[i]);
    EXPECT_EQ(stored, dictId);

    EXPECT_EQ(Expanded(packed, 0), text);
    // The same stream labelled kind 6 needs the dictionary from the caller.
    std::string asKind6 = packed;
    // Only the label changes and the stream stays valid. The failures below thus come from the
    // dictionary alone: -5 when the stream needs one and none is given, -4 when the given one does
    // not match the stored id.
    asKind6[8] = 6;
    Expanded(asKind6, -5);
    Expanded(asKind6, -4, kOwnDictionary);
    EXPECT_EQ(Expanded(asKind6, 0, BuiltInDictionary()), text);
    // The built-in dictionary shortens e-mail text.
    EXPECT_LT(packed.size(), Compressed(text, 1).size());
}

TEST(CompressedStr, Kind6UsesTheCallersLevelAndDictionary)
{
    std::string text = "Subject: Invoice 42\r\nFrom: accounts@example.com\r\n\r\nPlease find attached the invoice.";
    // Level 0 stores the bytes without compressing them, yet the stream still names its
    // dictionary. Expanding without it must therefore fail with -5 at this level too.
    for (int level : {-1, 0, 1, 9}) {
        std::string packed = Compressed(text, 6, level, kOwnDictionary);
        EXPECT_EQ(packed.substr(0, 9), std::string("59662D2T") + '\x06');
        EXPECT_EQ(Expanded(packed, 0, kOwnDictionary), text) << "level " << level;
        Expanded(packed, -5);
        Expanded(packed, -4, BuiltInDictionary());
    }
    // Without a dictionary kind 6 expands without one.
    EXPECT_EQ(Expanded(Compressed(text, 6, 5), 0), text);
}

TEST(CompressedStr, Kind1NeverCarriesADictionary)
{
    // Kind 1 is always expanded without a dictionary, so one passed in is left out.
    std::string text = MailText(3000);
    // The expansion below passes no dictionary and still succeeds, which it could not do if the
    // stream had been made with the one given here.
    std::string packed = Compressed(text, 1, 9, kOwnDictionary);
    EXPECT_EQ(packed.substr(0, 8), "191605D2");
    EXPECT_EQ(Expanded(packed, 0), text);
}

TEST(CompressedStr, PythonExpandsWhatWeCompress)
{
    struct Kind {
        int kind;
        int level;
        std::string dictionary;  // what python must be given
    };
    // For kind 3 the dictionary is listed for Python's use only; the compression call gets it just
    // for kind 6, since kind 3 brings its own.
    std::vector<Kind> kinds = {{1, -1, ""}, {3, -1, BuiltInDictionary()}, {6, 1, kOwnDictionary}, {6, 0, ""}};
    std::vector<OracleCase> cases;
    for (const auto& kind : kinds)
        for (const auto& text : SampleTexts())
            cases.push_back({Compressed(text, kind.kind, kind.level, kind.kind == 6 ? kind.dictionary : ""),
                             kind.dictionary});
    // The script takes the header apart by itself and requires the stream to end exactly where the
    // data ends. Its third answer is 1 if a plain decompress without the dictionary fails, which
    // shows that the dictionary was really used and not merely accepted.
    auto answers = RunPythonOracle(R"PY(
import zlib
for packed, zdict in cases():
    if packed[:8] == b'191605D2':
        kind, field, stream = 1, packed[8:18], packed[19:]
        assert packed[18] == 0
    else:
        assert packed[:8] == b'59662D2T'
        kind, field, stream = packed[8], packed[9:19], packed[20:]
        assert packed[19] == 0
    assert len(field) == 10 and field == field.strip().rjust(10)
    d = zlib.decompressobj(zdict=zdict) if zdict else zlib.decompressobj()
    text = d.decompress(stream) + d.flush()
    assert d.eof and not d.unused_data
    assert int(field) == len(text)
    refused = 0
    if zdict:
        try:
            zlib.decompress(stream)
        except zlib.error:
            refused = 1
    answer(kind, text, refused)
)PY", cases);
    ASSERT_EQ(answers.size(), cases.size());
    // Answers come back in the order of the cases, so these loops must nest exactly as the ones
    // that filled the list. Changing one without the other would compare unrelated texts.
    size_t i = 0;
    for (const auto& kind : kinds)
        for (const auto& text : SampleTexts()) {
            EXPECT_EQ(answers[i][0], std::to_string(kind.kind)) << "case " << i;
            EXPECT_EQ(answers[i][1], text) << "case " << i;
            EXPECT_EQ(answers[i][2], kind.dictionary.empty() ? "0" : "1") << "case " << i;
            i++;
        }
}

TEST(CompressedStr, WeExpandWhatPythonCompresses)
{
    struct Kind {
        int kind;
        int level;
        std::string dictionary;
    };
    std::vector<Kind> kinds = {{1, -1, ""}, {3, 9, BuiltInDictionary()}, {6, 0, kOwnDictionary},
                               {6, 1, kOwnDictionary}, {6, 9, ""}};
    std::vector<OracleCase> cases;
    for (const auto& kind : kinds)
        for (const auto& text : SampleTexts())
            cases.push_back({std::to_string(kind.kind), std::to_string(kind.level), text, kind.dictionary});
    // Here Python builds the whole packed string, header and all, so the C++ side is tested on
    // bytes it did not produce.
    auto answers = RunPythonOracle(R"PY(
import zlib
for kind, level, text, zdict in cases():
    kind, level = int(kind), int(level)
    c = zlib.compressobj(level, zdict=zdict) if zdict else zlib.compressobj(level)
    stream = c.compress(text) + c.flush()
    field = b'%10d' % len(text)
    head = b'191605D2' + field if kind == 1 else b'59662D2T' + bytes([kind]) + field
    answer(head + b'\0' + stream)
)PY", cases);
    ASSERT_EQ(answers.size(), cases.size());
    size_t i = 0;
    for (const auto& kind : kinds)
        for (const auto& text : SampleTexts()) {
            CCompressedStr s;
            SetContent(s, answers[i][0]);
            EXPECT_EQ(s.GetKind(), kind.kind);
            // Kind 3 gets no dictionary from the caller although Python used one, so the expansion
            // has to supply the built-in one itself.
            std::string given = kind.kind == 6 ? kind.dictionary : "";
            EXPECT_EQ(s.Decompress(static_cast<int32_t>(given.size()), given.empty() ? nullptr : given.data()), 0)
                << "case " << i;
            EXPECT_EQ(Text(s), text) << "case " << i;
            i++;
        }
}

TEST(CompressedStr, RoundTripsOfLargeTexts)
{
    for (const std::string& text : {MailText(5 << 20), RandomBytes(1 << 20, 9)}) {
        for (int kind : {1, 3, 6}) {
            CCompressedStr s;
            SetContent(s, text);
            ASSERT_EQ(s.Compress(kind, 6, static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()), 0);
            // The single extra byte is room for the NUL after the content.
            EXPECT_EQ(s.capacity, s.length + 1) << "the compressed string keeps no slack";
            ASSERT_EQ(s.Decompress(static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()), 0);
            EXPECT_EQ(s.length, static_cast<int32_t>(text.size()));
            // Comparing inside EXPECT_TRUE keeps megabytes of text out of the message when this
            // fails.
            EXPECT_TRUE(Text(s) == text) << "kind " << kind;
        }
    }
    // Repetitive mail text shrinks a lot; random bytes grow only by the framing.
    EXPECT_LT(Compressed(MailText(5 << 20), 1).size(), 500000u);
    // The 1000 bytes leave room for the 19-byte header, zlib's own header and check value, and the
    // few bytes deflate spends on each block it stores uncompressed.
    EXPECT_LT(Compressed(RandomBytes(1 << 20, 9), 1).size(), (1u << 20) + 1000);
}

TEST(CompressedStr, EmptyStringsAreRefused)
{
    // This string was never given content, so its data pointer is null. A refused compression must
    // not allocate a buffer for it.
    CCompressedStr none;
    EXPECT_EQ(none.Compress(1, -1, 0, nullptr), -2);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.Decompress(0, nullptr), -4);
    EXPECT_EQ(none.GetKind(), 0);
    EXPECT_FALSE(none.IsCompressed());

    CCompressedStr empty;
    SetContent(empty, "x");
    // Length 0 is reached here after holding content, unlike the never-filled string above; both
    // must give the same codes.
    empty.Set(0, nullptr);
    EXPECT_EQ(empty.Compress(3, -1, 0, nullptr), -2);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.Decompress(0, nullptr), -4);

    // A stored length of 0 is refused: the format has no empty content.
    std::string emptyStream = Compressed("a", 1);
    // In kind 1 the length field starts right after the tag, at byte 8. In the other layout the
    // kind byte moves it to 9.
    emptyStream.replace(8, 10, LengthField(0));
    Expanded(emptyStream, -4);
}

TEST(CompressedStr, OtherKindsAreRefused)
{
    for (int kind : {0, 2, 4, 5, 7, 255}) {
        CCompressedStr s;
        SetContent(s, "some text");
        EXPECT_EQ(s.Compress(kind, -1, 0, nullptr), -1) << "kind " << kind;
        EXPECT_EQ(Text(s), "some text");
    }
    CCompressedStr badLevel;
    SetContent(badLevel, "some text");
    // Level 42 lies outside zlib's range of -1 to 9 and gives the same code as an unknown kind.
    EXPECT_EQ(badLevel.Compress(6, 42, 0, nullptr), -1);
    EXPECT_EQ(Text(badLevel), "some text");

    // Made without a dictionary, so the stream would expand on its own and only the changed kind
    // byte can cause the refusals below.
    std::string packed = Compressed("some text", 6, -1);
    for (int kind : {0, 2, 4, 7, 255}) {
        std::string relabelled = packed;
        relabelled[8] = static_cast<char>(kind);
        Expanded(relabelled, -4);
    }
}

TEST(CompressedStr, DamagedHeadersAreRefused)
{
    std::string kind1 = Compressed("header test", 1);
    std::string kind3 = Compressed("header test", 3);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Most cases spoil one thing in a valid string. Replaced length fields keep their ten
    // characters, so the NUL and the stream stay in place and only the number is wrong. "-11" is
    // the true length of "header test" with a sign added, and 9999999999 exceeds the 32-bit
    // maximum of 2147483647.
    std::vector<Case> cases = {
        {"plain text", "Hello, world. This is not compressed at all."},
        {"lower-case tag", "191605d2" + kind1.substr(8)},
        {"tag of kind 1 alone", "191605D2"},
        {"second tag alone", "59662D2T"},
        {"second tag and kind byte", std::string("59662D2T") + '\x03'},
        {"header cut short", kind1.substr(0, 15)},
        {"kinded header cut short", kind3.substr(0, 19)},
        {"header without a stream", kind1.substr(0, 19)},
        {"length field with letters", kind1.substr(0, 8) + "   12x4567" + kind1.substr(18)},
        {"negative length", kind1.substr(0, 8) + "       -11" + kind1.substr(18)},
        {"blank length", kind1.substr(0, 8) + std::string(10, ' ') + kind1.substr(18)},
        {"length beyond 32 bits", kind1.substr(0, 8) + "9999999999" + kind1.substr(18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Expanded(c.bytes, -4);
    }
    CCompressedStr plain;
    SetContent(plain, "Hello, world.");
    EXPECT_EQ(plain.GetKind(), 0);
    EXPECT_FALSE(plain.IsCompressed());
}

TEST(CompressedStr, DamagedStreamsFailAndLeaveTheStringAsItWas)
{
    // Kept short because the loops below expand the string once for every cut and once for every
    // flipped byte.
    std::string text = MailText(600);
    for (int kind : {1, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::string packed = Compressed(text, kind);
        size_t header = kind == 1 ? 19 : 20;
        // Every cut inside the stream is damage, not a shorter text.
        for (size_t cut = header; cut < packed.size(); cut++)
            Expanded(packed.substr(0, cut), -4);
        // A wrong check value at the end is a data error.
        std::string badCheck = packed;
        // The stream ends with the Adler-32 of the text, so this changes the check value while the
        // compressed data before it stays intact.
        badCheck.back() ^= 0x01;
        Expanded(badCheck, -4);
        // Any flipped byte fails one way or another, never with success.
        for (size_t at = header; at < packed.size(); at++) {
            std::string flipped = packed;
            // XOR with a nonzero value changes the byte whatever it was, so no round tests an
            // undamaged string.
            flipped[at] ^= 0x5A;
            CCompressedStr s;
            SetContent(s, flipped);
            // Only the sign is checked, because the test does not fix which error a given byte
            // leads to.
            EXPECT_LT(s.Decompress(0, nullptr), 0) << "flip at " << at;
            EXPECT_EQ(Text(s), flipped);
        }
    }
}

TEST(CompressedStr, StoredLengthBoundsTheExpansion)
{
    std::string text = MailText(5000);
    std::string packed = Compressed(text, 1);
    std::string tooShort = packed;
    // One byte less than the real content is already too little, and it has its own code, -3,
    // apart from the -4 of damaged data.
    tooShort.replace(8, 10, LengthField(static_cast<long>(text.size()) - 1));
    Expanded(tooShort, -3);

    // A larger stored length is only room: the real content comes back.
    std::string tooLong = packed;
    tooLong.replace(8, 10, LengthField(static_cast<long>(text.size()) + 100));
    EXPECT_EQ(Expanded(tooLong, 0), text);

    // A damaged length field claiming 2 GB reserves no more than the stream can hold.
    std::string huge = Compressed("abc", 3);
    // Kind 3 has its length field at byte 9. The value still fits 32 bits, so the header is
    // accepted and the limit has to come from the size of the stream.
    huge.replace(9, 10, LengthField(2000000000));
    CCompressedStr s;
    SetContent(s, huge);
    ASSERT_EQ(s.Decompress(0, nullptr), 0);
    EXPECT_EQ(Text(s), "abc");
    // Deflate expands by at most about 1032 to 1, so a stream of a few dozen bytes can yield only
    // some tens of kilobytes, well below this 1 MiB bound.
    EXPECT_LT(s.capacity, 1 << 20);
}

TEST(CompressedStr, BufferFunctionsReportZlibCodes)
{
    std::string text = MailText(4000);
    std::vector<char> out(text.size() + 1000);
    // The length goes in as the room available and comes out as the bytes written, so it is set
    // again before each call. Ten bytes cannot hold the compressed form of this text.
    int32_t outLength = 10;
    EXPECT_EQ(DeflateBuffer(out.data(), &outLength, text.data(), static_cast<int32_t>(text.size()), -1, 0, nullptr),
              Z_BUF_ERROR);

    outLength = static_cast<int32_t>(out.size());
    ASSERT_EQ(DeflateBuffer(out.data(), &outLength, text.data(), static_cast<int32_t>(text.size()), 9,
                            static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()),
              Z_OK);
    std::string stream(out.data(), outLength);

    std::vector<char> back(text.size() + 10);
    int32_t backLength = static_cast<int32_t>(back.size());
    EXPECT_EQ(InflateBuffer(back.data(), &backLength, stream.data(), static_cast<int32_t>(stream.size()), 0, nullptr),
              Z_NEED_DICT);
    // One byte less than the text needs, with the right dictionary, so lack of output room is the
    // only cause of the error.
    backLength = static_cast<int32_t>(text.size() - 1);
    EXPECT_EQ(InflateBuffer(back.data(), &backLength, stream.data(), static_cast<int32_t>(stream.size()),
                            static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()),
              Z_BUF_ERROR);
    backLength = static_cast<int32_t>(back.size());
    // Dropping three bytes cuts into the four-byte check value at the end. There is output room to
    // spare, and the result is a data error, which keeps Z_BUF_ERROR for a buffer that is too
    // small.
    EXPECT_EQ(InflateBuffer(back.data(), &backLength, stream.data(), static_cast<int32_t>(stream.size() - 3),
                            static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()),
              Z_DATA_ERROR);
    backLength = static_cast<int32_t>(back.size());
    ASSERT_EQ(InflateBuffer(back.data(), &backLength, stream.data(), static_cast<int32_t>(stream.size()),
                            static_cast<int32_t>(kOwnDictionary.size()), kOwnDictionary.data()),
              Z_OK);
    EXPECT_EQ(std::string(back.data(), backLength), text);
}

}  // namespace
