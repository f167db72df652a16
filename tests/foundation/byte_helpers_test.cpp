/*
 * Checks the hex, XOR and zero-padding helpers against literal bytes. The XOR cases cover both the
 * allocating form, whose buffers are freed here, and the form that appends to a CStr.
 */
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

    // The appending form: a NUL is a byte like any other, and what out
    // holds stays in front.
    CStr s("x");
    // The result is the new total length, 1 + 3 = 4, not the three bytes appended. The comparison
    // below takes a fifth byte to cover the terminator.
    EXPECT_EQ(XorBytes(std::string_view("a\0c", 3), s, 0x20), 4);
    EXPECT_EQ(std::memcmp(s.data, "xA C\0", 5), 0);
    CStr back;
    XorBytes(s.View().substr(1), back, 0x20);
    EXPECT_EQ(std::string(back.View()), std::string("a\0c", 3));
    CStr none;
    EXPECT_EQ(XorBytes(std::string_view(), none, 1), 0);
    EXPECT_EQ(none.data, nullptr);
}

TEST(ByteHelpers, StrNCopyPadFillsWithZeros)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    StrNCopyPad(field, "abc", 6);
    EXPECT_EQ(std::memcmp(field, "abc\0\0\0xx", 8), 0);
    // Only four bytes are written and no terminator follows; the zeros at 4 and 5 remain from the
    // call before.
    StrNCopyPad(field, "abcdefgh", 4);
    EXPECT_EQ(std::memcmp(field, "abcd\0\0xx", 8), 0);
}

}  // namespace
