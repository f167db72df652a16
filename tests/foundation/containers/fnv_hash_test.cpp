/*
 * Checks 32-bit FNV-1 hashing of strings and of counted bytes against known values, worked
 * arithmetic and a Python version run over a grid of texts, case flags and moduli. A case flag of
 * 0 folds ASCII letters to lower case before hashing, and a modulus of 0 leaves the full 32-bit
 * hash.
 */
#include "foundation/containers/fnv_hash.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(FnvHash, PublishedVectors)
{
    // FNV-1 (not FNV-1a) test vectors of the algorithm's authors.
    EXPECT_EQ(HashStringFNV("", 1, 0), 0x811C9DC5u);
    EXPECT_EQ(HashStringFNV("a", 1, 0), 0x050C5D7Eu);
    EXPECT_EQ(HashStringFNV("foobar", 1, 0), 0x31F0B262u);
    // Null hashes like empty text: no byte is mixed in, so the starting value comes back.
    EXPECT_EQ(HashStringFNV(nullptr, 1, 0), 0x811C9DC5u);
    // By hand: (0x811C9DC5 * 16777619) mod 2^32 = 0x050C5D1F, XOR 'a' (0x61).
    EXPECT_EQ(0x050C5D1Fu ^ 0x61u, 0x050C5D7Eu);
}

TEST(FnvHash, ModulusAndCase)
{
    EXPECT_EQ(HashStringFNV("a", 1, 1000), 0x050C5D7Eu % 1000);
    // The remainder is unsigned: 0x811C9DC5 is below 0xFFFFFFFF and stays as it is, whereas a
    // signed remainder by -1 would be 0.
    EXPECT_EQ(HashStringFNV("", 1, 0xFFFFFFFFu), 0x811C9DC5u);
    EXPECT_EQ(HashStringFNV("FooBar", 0, 0), HashStringFNV("foobar", 1, 0));
    EXPECT_NE(HashStringFNV("FooBar", 1, 0), HashStringFNV("foobar", 1, 0));
    // Only ASCII letters fold.
    EXPECT_NE(HashStringFNV("\xc9", 0, 0), HashStringFNV("\xe9", 0, 0));
}

// Counted bytes hash as the text of the same bytes, and go on past a NUL.
TEST(FnvHash, CountedBytes)
{
    // The length of 6 stops before the exclamation mark, which gives the foobar vector.
    EXPECT_EQ(HashBytesFNV("foobar!", 6, 1, 0), 0x31F0B262u);
    EXPECT_EQ(HashBytesFNV(nullptr, 0, 1, 0), 0x811C9DC5u);
    EXPECT_EQ(HashBytesFNV("FooBar", 6, 0, 1000), HashStringFNV("foobar", 1, 1000));
    EXPECT_NE(HashBytesFNV("a\0b", 3, 1, 0), HashStringFNV("a", 1, 0));
    // Starts from the hash of a; the NUL still costs one multiplication, and then b (0x62) is
    // mixed in.
    EXPECT_EQ(HashBytesFNV("a\0b", 3, 1, 0), (((0x050C5D7Eu * 16777619u) ^ 0u) * 16777619u) ^ 0x62u);
}

TEST(FnvHash, AgreesWithPython)
{
    // Bytes from 0x80 up would show a sign-extended char, whose XOR would also flip the upper 24
    // bits.
    std::vector<std::string> texts = {"a", "foobar", "user@example.com", "MiXeD Case", "caf\xe9", "\x80\xff\x7f",
                                      std::string(300, 'q')};
    // The fixed seed gives the same texts on every run. Zero bytes are skipped below because
    // c_str() would end the text there.
    std::mt19937 rng(11);
    for (int n : {3, 17, 256}) {
        std::string text;
        while (static_cast<int>(text.size()) < n) {
            char c = static_cast<char>(rng());
            if (c)
                text += c;
        }
        texts.push_back(text);
    }
    const uint32_t moduli[] = {0, 1, 97, 1024, 0xFFFFFFFFu};
    std::vector<OracleCase> cases;
    for (const auto& text : texts)
        for (int caseSensitive : {0, 1})
            for (uint32_t modulus : moduli)
                cases.push_back({text, std::to_string(caseSensitive), std::to_string(modulus)});
    auto expected = RunPythonOracle(R"PY(
for (text, sensitive, modulus) in cases():
    if sensitive == b'0':
        text = text.lower()   # bytes.lower folds ASCII letters only
    h = 0x811C9DC5
    for b in text:
        h = (h * 16777619) & 0xFFFFFFFF
        h ^= b
    m = int(modulus)
    answer(h % m if m else h)
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const auto& c = cases[i];
        EXPECT_EQ(HashStringFNV(c[0].c_str(), std::stoi(c[1]), static_cast<uint32_t>(std::stoul(c[2]))),
                  std::stoul(expected[i][0]))
            << "case " << i;
    }
}

}  // namespace
