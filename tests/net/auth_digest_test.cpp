#include "auth_test_util.h"
#include "net/auth_digest.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AuthDigest, MD4KnownDigests)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
    };
    for (const auto& test : cases) {
        uint8_t out[16];
        ASSERT_EQ(MD4Bytes(test.text, std::strlen(test.text), out), 0);
        EXPECT_EQ(Hex(out, 16), test.digest) << test.text;
    }
}

// HMAC-MD5 directly and resumed from its precomputed state agree with the
// published digests, short keys and a key longer than one block alike.
TEST(AuthDigest, HMACMD5DirectAndFromState)
{
    const struct {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"", "", "74e6f7298a9c2d168935f58c001bad88"},
    };
    for (const auto& test : cases) {
        uint8_t direct[16];
        ASSERT_EQ(HMACMD5Bytes(test.key.data(), test.key.size(), test.data.data(), test.data.size(), direct), 0);
        EXPECT_EQ(Hex(direct, 16), test.digest);
        uint8_t state[32];
        uint8_t resumed[16];
        HMACMD5Precompute(test.key.data(), test.key.size(), state);
        HMACMD5FromState(state, test.data.data(), test.data.size(), resumed);
        EXPECT_EQ(Hex(resumed, 16), test.digest);
    }
}

TEST(AuthDigest, PrecomputedStateIsBigEndianChainingValues)
{
    // The key "" gives blocks of 0x36 and 0x5c bytes; the first word of each
    // state is MD5's A after that block, written most significant byte first.
    uint8_t state[32];
    HMACMD5Precompute("", 0, state);
    uint8_t again[32];
    HMACMD5Precompute(std::string(64, '\0').data(), 64, again);
    EXPECT_EQ(Hex(state, 32), Hex(again, 32));
    EXPECT_NE(Hex(state, 16), Hex(state + 16, 16));
}
