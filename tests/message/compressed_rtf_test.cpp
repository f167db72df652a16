#include "message/compressed_rtf.h"
#include "message/ytnef_api.h"

#include "tests/support/message/compressed_rtf_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::string& kSimple = kCompressedRtfSimple;
const std::string& kSimpleText = kCompressedRtfSimpleText;
const std::string& kCrossing = kCompressedRtfCrossing;
const std::string& kCrossingText = kCompressedRtfCrossingText;

std::string Ours(const std::string& input, int* result = nullptr)
{
    CStr out;
    const int code = rtf::DecompressRTF(static_cast<int32_t>(input.size()), input.data(), out);
    if (result)
        *result = code;
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

std::string Library(const std::string& input)
{
    std::string copy = input;
    variableLength value{reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size())};
    int size = 0;
    unsigned char* text = DecompressRTF(&value, &size);
    std::string result(reinterpret_cast<const char*>(text), text ? static_cast<size_t>(size) : 0);
    std::free(text);
    return result;
}

std::string Header(uint32_t compressed, uint32_t raw, uint32_t type)
{
    std::string header;
    for (uint32_t value : {compressed, raw, type, 0u})
        for (int shift = 0; shift < 32; shift += 8)
            header.push_back(static_cast<char>((value >> shift) & 0xFF));
    return header;
}

TEST(CompressedRtfTest, AgreesWithTheTnefLibraryOnTheWorkedExamples)
{
    for (const auto& [input, text] : {std::pair{kSimple, kSimpleText}, std::pair{kCrossing, kCrossingText}}) {
        int result = -9;
        EXPECT_EQ(Ours(input, &result), text);
        EXPECT_EQ(result, rtf::kRtfDecompressed);
    }
    EXPECT_EQ(Library(kCrossing), Ours(kCrossing));
    // The first example ends with a reference into the preset's CR LF, which
    // the library's copy of the preset holds as LF CR: apart from that pair
    // the two agree.
    std::string expected = Ours(kSimple);
    expected.replace(expected.size() - 2, 2, "\n\r");
    EXPECT_EQ(Library(kSimple), expected);
}

TEST(CompressedRtfTest, RefusesWhatIsNotCompressedRtf)
{
    std::string wrongSize = kSimple;
    wrongSize[0] = 0x2c;  // one less than the input size minus 4
    std::string wrongType = kSimple;
    wrongType[8] = 'X';
    const std::string cases[] = {wrongSize, wrongType, kSimple.substr(0, 15), std::string()};
    for (const std::string& input : cases) {
        int result = 0;
        EXPECT_EQ(Ours(input, &result), "");
        EXPECT_EQ(result, rtf::kRtfNotCompressedRtf);
    }
    CStr out("kept");
    EXPECT_EQ(rtf::DecompressRTF(40, nullptr, out), rtf::kRtfNotCompressedRtf);
    EXPECT_STREQ(out.data, "kept");
}

TEST(CompressedRtfTest, UncompressedBodyIsReturnedAsStored)
{
    const std::string body = "{\\rtf1 plain}";
    const std::string input = Header(static_cast<uint32_t>(body.size() + 12),
                                     static_cast<uint32_t>(body.size()), rtf::kUncompressedType) + body;
    CStr out("before:");
    EXPECT_EQ(rtf::DecompressRTF(static_cast<int32_t>(input.size()), input.data(), out),
              rtf::kRtfDecompressed);
    EXPECT_EQ(std::string(out.data), "before:" + body);

    // A raw size beyond the stored bytes gives what is there.
    const std::string claims = Header(static_cast<uint32_t>(body.size() + 12), 1000000,
                                      rtf::kUncompressedType) + body;
    int result = 0;
    EXPECT_EQ(Ours(claims, &result), body);
    EXPECT_EQ(result, rtf::kRtfTruncated);
}

TEST(CompressedRtfTest, CorruptStreamsStopWithinTheirBounds)
{
    // A stream cut short keeps what was decoded.
    std::string cut = kSimple.substr(0, 30);
    cut[0] = static_cast<char>(cut.size() - 4);
    int result = 0;
    EXPECT_EQ(Ours(cut, &result), kSimpleText.substr(0, Ours(cut).size()));
    EXPECT_EQ(result, rtf::kRtfTruncated);

    // A header claiming 4 GB of output: decoding ends with the input.
    std::string huge = kSimple;
    huge.replace(4, 4, "\xff\xff\xff\xff", 4);
    EXPECT_EQ(Ours(huge, &result), kSimpleText);
    EXPECT_EQ(result, rtf::kRtfTruncated);

    // A raw size smaller than the text stops there.
    std::string small = kSimple;
    small[4] = 10;
    EXPECT_EQ(Ours(small, &result), kSimpleText.substr(0, 10));
    EXPECT_EQ(result, rtf::kRtfDecompressed);

    // A long run of references that each copy 17 bytes stays within the raw size.
    std::string run = Header(0, 5000, rtf::kCompressedType);
    for (int i = 0; i < 40; ++i) {
        run.push_back('\xff');
        for (int j = 0; j < 8; ++j)
            run.append("\x00\x0f", 2);  // 17 bytes from the dictionary start
    }
    const uint32_t compressed = static_cast<uint32_t>(run.size() - 4);
    for (int shift = 0; shift < 32; shift += 8)
        run[static_cast<size_t>(shift / 8)] = static_cast<char>((compressed >> shift) & 0xFF);
    EXPECT_EQ(Ours(run, &result).size(), 5000u);
    EXPECT_EQ(result, rtf::kRtfDecompressed);
}

}  // namespace
