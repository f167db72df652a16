#include "foundation/codecs/base64.h"
#include "foundation/text/binstr.h"
#include "tests/foundation/python_oracle.h"
#include "tests/foundation/byte_samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string Encode(const std::string& in, int lineBreaks)
{
    char* out = nullptr;
    int32_t n = Base64Encode(in.data(), static_cast<int32_t>(in.size()), &out, lineBreaks);
    std::string result(out, n);
    EXPECT_EQ(out[n], 0);
    std::free(out);
    return result;
}

std::string Decode(const std::string& text, int32_t* consumed = nullptr)
{
    char* out = nullptr;
    int32_t n = Base64DecodeEx(text.c_str(), &out, consumed);
    std::string result = out ? std::string(out, n) : std::string();
    std::free(out);
    return result;
}

TEST(Base64, EncodingAgreesWithPython)
{
    // Python gives the alphabet and bit order; the line layout (51 input
    // bytes, 68 characters, CR LF after every line) is this system's own.
    std::vector<OracleCase> cases;
    for (const std::string& input : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                                     std::string(51, 'x'), std::string(52, 'y'), std::string(102, 'z'),
                                     AllBytes(), RandomBytes(5000, 1), RandomBytes(7, 2)})
        cases.push_back({input});
    auto expected = RunPythonOracle(R"PY(
import base64
for (data,) in cases():
    plain = base64.b64encode(data)
    lines = [plain[i:i + 68] for i in range(0, len(plain), 68)]
    answer(plain, b''.join(line + b'\r\n' for line in lines))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(Encode(cases[i][0], 0), expected[i][0]);
        EXPECT_EQ(Encode(cases[i][0], 1), expected[i][1]);
    }
}

TEST(Base64, LineLayout)
{
    EXPECT_EQ(Encode(std::string(51, 'a'), 1).size(), 70u);
    std::string two = Encode(std::string(52, 'a'), 1);
    EXPECT_EQ(two.size(), 68u + 2 + 4 + 2);
    EXPECT_EQ(two.substr(68, 2), "\r\n");
    EXPECT_EQ(Encode("abc", 0), "YWJj");
    EXPECT_EQ(Encode("ab", 0), "YWI=");
    EXPECT_EQ(Encode("a", 0), "YQ==");
    char* out = nullptr;
    EXPECT_EQ(Base64Encode("abc", 0, &out, 1), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0);
    std::free(out);
}

TEST(Base64, DecodingAgreesWithPython)
{
    // Well-formed encodings, with line breaks, blanks and foreign characters
    // that both decoders skip.
    std::vector<OracleCase> cases;
    for (const std::string& text :
         {std::string("YWJj"), std::string("YWI="), std::string("YQ=="), std::string("YW Jj\r\n"),
          std::string("Y\tW\x01J*j"), std::string("YQ==YWJj"), Encode(AllBytes(), 1), Encode(RandomBytes(3001, 3), 1),
          Encode(RandomBytes(100, 4), 0), std::string("  AAAA  ")})
        cases.push_back({text});
    auto expected = RunPythonOracle(R"PY(
import base64
for (text,) in cases():
    answer(base64.b64decode(text, validate=False))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(Decode(cases[i][0]), expected[i][0]);
    }
}

TEST(Base64, DeliberateDifferencesFromPython)
{
    // Python refuses these ("Incorrect padding"); this decoder never fails:
    // an incomplete last group is dropped, and a '=' in the first two places
    // of a group makes no byte.
    EXPECT_EQ(Decode("YWJ"), "");
    EXPECT_EQ(Decode("YWJjZA"), "abc");
    EXPECT_EQ(Decode("YWJjZ"), "abc");
    EXPECT_EQ(Decode("YQ=x"), "a");
    EXPECT_EQ(Decode("=AAA"), "");
    EXPECT_EQ(Decode("Y=AA"), "");
}

TEST(Base64, ConsumedCountsCompleteGroups)
{
    int32_t consumed = -1;
    EXPECT_EQ(Decode("YW Jj\r\n", &consumed), "abc");
    EXPECT_EQ(consumed, 5);
    consumed = -1;
    EXPECT_EQ(Decode("YQ==YWJj", &consumed), "a");
    EXPECT_EQ(consumed, 4);
    consumed = -1;
    EXPECT_EQ(Decode("YWJjYW", &consumed), "abc");
    EXPECT_EQ(consumed, 4);
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(Base64DecodeEx("", &out, &consumed), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Base64Decode(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(Base64, ValuesOfCharacters)
{
    EXPECT_EQ(Base64Value('A'), 0);
    EXPECT_EQ(Base64Value('/'), 63);
    EXPECT_EQ(Base64Value('='), -1);
    EXPECT_EQ(Base64Value('-'), -2);
    EXPECT_EQ(Base64Value('\xC3'), -2);
}

TEST(Base64, StringFunctionsAppendToTheirOutput)
{
    // The appending forms give the bytes of the allocating ones, after what
    // out already holds.
    const std::string original = RandomBytes(1000, 5);
    for (int lineBreaks : {0, 1}) {
        CStr encoded("head:");
        EXPECT_EQ(Base64Encode(original, encoded, lineBreaks), encoded.length);
        EXPECT_EQ(std::string(encoded.View()), "head:" + Encode(original, lineBreaks));
        EXPECT_EQ(encoded.data[encoded.length], 0);

        CStr decoded("head:");
        int32_t consumed = -1;
        Base64Decode(encoded.View().substr(5), decoded, &consumed);
        EXPECT_EQ(std::string(decoded.View()), "head:" + original);
        EXPECT_EQ(decoded.data[decoded.length], 0);
        EXPECT_EQ(consumed, encoded.length - 5 - (lineBreaks ? 2 : 0));
    }

    // Nothing in appends nothing, and a string without a buffer stays so.
    CStr none;
    EXPECT_EQ(Base64Encode(std::string_view(), none, 1), 0);
    EXPECT_EQ(Base64Decode(std::string_view(), none), 0);
    EXPECT_EQ(none.data, nullptr);

    // Decoding reads the text up to its first NUL, as the zero-terminated
    // form does.
    CStr withNul;
    int32_t consumed = 0;
    Base64Decode(std::string_view("YWJj\0YWJj", 9), withNul, &consumed);
    EXPECT_EQ(std::string(withNul.View()), "abc");
    EXPECT_EQ(consumed, 4);
}

}  // namespace
