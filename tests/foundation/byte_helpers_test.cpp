#include "foundation/text/binstr.h"
#include "foundation/text/copy_pad.h"
#include "foundation/codecs/hex.h"
#include "foundation/codecs/xor_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(ByteHelpers, HexPairToByte)
{
    EXPECT_EQ(HexPairToByte('4', 'a'), 0x4A);
    EXPECT_EQ(HexPairToByte('F', 'f'), 0xFF);
    EXPECT_EQ(HexPairToByte('0', '0'), 0x00);
}

TEST(ByteHelpers, XorCopyAndXorBytes)
{
    char* copy = XorCopy(3, "a\0c", 0x20);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, "A C\0", 4), 0);
    std::free(copy);
    copy = XorCopy2(0, nullptr, 0x11);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 0);
    std::free(copy);

    CStr s("Secret");
    s.XorBytes(0x5A);
    EXPECT_EQ(s.length, 6);
    EXPECT_NE(std::memcmp(s.data, "Secret", 6), 0);
    s.XorBytes2(0x5A);
    EXPECT_STREQ(s.data, "Secret");
    CStr none;
    none.XorBytes(1);
    EXPECT_EQ(none.data, nullptr);
}

TEST(ByteHelpers, StrNCopyPadFillsWithZeros)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    StrNCopyPad(field, "abc", 6);
    EXPECT_EQ(std::memcmp(field, "abc\0\0\0xx", 8), 0);
    StrNCopyPad(field, "abcdefgh", 4);
    EXPECT_EQ(std::memcmp(field, "abcd\0\0xx", 8), 0);
}

}  // namespace
