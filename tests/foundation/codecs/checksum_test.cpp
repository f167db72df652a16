/*
 * Compares two checksums and a string hash with the same calculations done in Python, then pins a
 * few values by hand. Each test collects its inputs as cases, hands them to RunPythonOracle
 * together with a script, and matches the answers by position, which is why the counts are
 * asserted equal before the loop. The hand-written values cover what the scripts are not given,
 * such as null pointers and a zero modulus.
 */
#include "foundation/codecs/checksum.h"
#include "tests/foundation/python_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The length comes from the string and not from a terminator, so inputs with zero bytes are summed
// in full.
uint32_t Crc16Of(const std::string& s)
{
    return Crc16(static_cast<int32_t>(s.size()), s.data());
}

uint32_t Crc32Of(const std::string& s)
{
    return Crc32(static_cast<int32_t>(s.size()), s.data());
}

// Bytes with an explicit length is needed for the zero-byte inputs, because a plain literal would
// end at the first zero.
std::vector<std::string> Inputs()
{
    std::vector<std::string> inputs = {"a", "ab", "abc", "123456789", "The quick brown fox", Bytes("\0", 1),
                                       Bytes("\0\0\0", 3), "message-id@example.com", "caf\xe9", "\x80", "\xff\xfe",
                                       "\xc3\xa9t\xc3\xa9 \x93quoted\x94"};
    // Holds all 256 byte values once, in ascending order.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += static_cast<char>(i);
    inputs.push_back(all);
    // The fixed seed yields the same random texts on every run, so a failing case number can be
    // reproduced.
    std::mt19937 rng(3);
    // 70000 is longer than 65535, so a length cut to 16 bits would show up.
    for (int n : {5, 64, 1000, 70000}) {
        std::string text(n, '\0');
        for (auto& c : text)
            c = static_cast<char>(rng());
        inputs.push_back(text);
    }
    return inputs;
}

TEST(Checksum, Crc32AgreesWithZlib)
{
    // The register from 0 without final inversion is zlib's CRC-32 of the
    // data XOR zlib's CRC-32 of as many zero bytes (the CRC is linear).
    std::vector<OracleCase> cases;
    for (const auto& input : Inputs())
        cases.push_back({input});
    auto expected = RunPythonOracle(R"PY(
import zlib, binascii
for (data,) in cases():
    assert binascii.crc32(data) == zlib.crc32(data)
    answer(zlib.crc32(data) ^ zlib.crc32(bytes(len(data))))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(Crc32Of(cases[i][0]), std::stoul(expected[i][0])) << "case " << i;
    EXPECT_EQ(Crc32Of(""), 0u);
    // With a start value of 0 and no inversion, zero bytes leave the register at 0, so a lone zero
    // byte gives the same sum as no data.
    EXPECT_EQ(Crc32Of(Bytes("\0", 1)), 0u);
    EXPECT_EQ(Crc32(5, nullptr), 0u);
}

TEST(Checksum, Crc16AgreesWithBinascii)
{
    // For bytes below 0x80 the register holds the CRC-16/XMODEM of the data
    // (binascii.crc_hqx) in its low 16 bits, and above them the high bytes of
    // the CRCs of the two shorter prefixes, shifted up. Bytes from 0x80 up
    // take the second table, written out here from its definition.
    std::vector<OracleCase> cases;
    for (const auto& input : Inputs())
        cases.push_back({input});
    // In the second branch the byte b alone chooses the table, while the index k also depends on
    // bits 8 to 15 of the register. Entries of W below 128 can therefore be reached by bytes from
    // 0x80 up. In the first branch, "abc" gives the CRC of "abc" in the low 16 bits, the high byte
    // of the CRC of "ab" above it, and that of "a" on top.
    auto expected = RunPythonOracle(R"PY(
import binascii
W = [0] * 256
for k in range(14, 19): W[k] = 0x0101
W[22] = 0x0100; W[23] = W[24] = 0x0101; W[25] = 0x0001
W[38] = 0x0100; W[39] = W[40] = 0x0101; W[41] = 0x0001
for k, v in zip(range(118, 126), [0x3130, 0x3332, 0x3534, 0x3736, 0x3938, 0x4241, 0x4443, 0x4645]): W[k] = v
for k in list(range(128, 152)) + [157, 158, 159] + list(range(164, 256)): W[k] = 0xFFFF
for k, v in zip(range(152, 164), [0x0100, 0x0302, 0x0504, 0x0706, 0x0908, 0xFFFF, 0xFFFF, 0xFFFF,
                                  0x0AFF, 0x0C0B, 0x0E0D, 0xFF0F]): W[k] = v
T = [binascii.crc_hqx(bytes([k]), 0) for k in range(256)]
for (data,) in cases():
    if all(b < 0x80 for b in data):
        crc = [binascii.crc_hqx(data[:n], 0) for n in range(len(data) + 1)]
        n = len(data)
        h = crc[n]
        if n >= 1: h |= (crc[n - 1] >> 8) << 16
        if n >= 2: h |= (crc[n - 2] >> 8) << 24
    else:
        h = 0
        for b in data:
            k = (b ^ (h >> 8)) & 0xFF
            h = ((h << 8) ^ (T[k] if b < 0x80 else W[k])) & 0xFFFFFFFF
    answer(h)
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(Crc16Of(cases[i][0]), std::stoul(expected[i][0])) << "case " << i;

    // Masked because the upper half still carries bytes from the shorter prefixes.
    EXPECT_EQ(Crc16Of("123456789") & 0xFFFF, 0x31C3u);
    EXPECT_EQ(Crc16Of("A"), 0x58E5u);  // the CCITT table's entry for 0x41
    EXPECT_EQ(Crc16Of("\x80"), 0xFFFFu);
    // From a register of 0 the index is the byte itself: 0xA0 is 160, the ninth entry of the run
    // that starts at 152, which is 0x0AFF.
    EXPECT_EQ(Crc16Of("\xa0"), 0x0AFFu);
    EXPECT_EQ(Crc16Of(""), 0u);
    EXPECT_EQ(Crc16(3, nullptr), 0u);
}

TEST(Checksum, HashStringAgreesWithPython)
{
    std::vector<OracleCase> cases;
    // The 300 letters make the 32-bit hash wrap many times, and the bytes from 0x80 up test the
    // sign extension.
    for (const auto& input : {std::string("ab"), std::string("AB"), std::string("Message-ID"), std::string("caf\xe9"),
                              std::string("\xff\x80z"), std::string("x-tw\xc3\xa9k"), std::string(300, 'Q')})
        for (int caseSensitive : {0, 1})
            for (uint32_t modulus : {1000u, 64u, 4294967295u, 7u})
                cases.push_back({input, std::to_string(caseSensitive), std::to_string(modulus)});
    auto expected = RunPythonOracle(R"PY(
for text, sensitive, modulus in cases():
    h = 0
    for b in text:
        if sensitive == b'0' and 65 <= b <= 90:
            b += 32
        c = b - 256 if b >= 128 else b
        h = (h * 131 + c) & 0xFFFFFFFF
    answer(((h + 1) & 0xFFFFFFFF) % int(modulus))
)PY", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(HashString(cases[i][0].c_str(), std::stoi(cases[i][1]), std::stoul(cases[i][2])),
                  std::stoul(expected[i][0]))
            << "case " << i;

    // 97 * 131 + 98 is 12805; adding 1 and taking the remainder by 1000 leaves 806.
    EXPECT_EQ(HashString("ab", 1, 1000), 806u);
    EXPECT_EQ(HashString("AB", 0, 1000), 806u);
    EXPECT_NE(HashString("AB", 1, 1000), 806u);
    EXPECT_EQ(HashString("\xc9", 1, 4294967295u), 0xFFFFFFC9u + 1);  // a signed byte
    EXPECT_EQ(HashString("\xc9", 0, 4294967295u), 0xFFFFFFC9u + 1);  // only ASCII letters fold
    // Empty text is a case of its own: the general formula would give (0 + 1) % 1000, which is 1.
    EXPECT_EQ(HashString("", 1, 1000), 0u);
    EXPECT_EQ(HashString(nullptr, 0, 1000), 0u);
    EXPECT_EQ(HashString("ab", 1, 0), 0u);
}

}  // namespace
