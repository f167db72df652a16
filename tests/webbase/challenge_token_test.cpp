// The tokens of challenge links: a token names its message only under the
// key that signed it; altered, foreign, guessed and malformed tokens name
// nothing.
#include "webbase/challenge_token.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// At 32 characters this key is long enough to sign and check with, while the five characters of
// "short" are refused on both sides.
const std::string kChallengeKey = "0123456789abcdef0123456789abcdef";

TEST(ChallengeTokenTest, ATokenNamesItsMessageOnlyUnderItsKey)
{
    const std::string token = EncodeChallengeToken("1a2b3c.imf", kChallengeKey);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef."), std::string::npos) << "URL-safe: " << token;
    std::string name;
    EXPECT_EQ(DecodeChallengeToken(token, kChallengeKey, name), kChallengeTokenOk);
    EXPECT_EQ(name, "1a2b3c.imf");

    std::string altered = token;
    // The replacement always differs from the character there and is itself a hex digit, so the
    // token changes yet stays well formed. That is why the result is Forged and not Malformed.
    altered[0] = altered[0] == '1' ? '2' : '1';  // another name, the same signature
    std::string lastFlipped = token;
    lastFlipped.back() = lastFlipped.back() == '1' ? '2' : '1';
    // Forged rows have the right shape but a signature that does not fit. Malformed rows break the
    // shape itself: a missing part, upper-case digits or a wrong length.
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        int result;
    } cases[] = {
        {"another key", token, "fedcba9876543210fedcba9876543210", kChallengeTokenForged},
        {"altered name", altered, kChallengeKey, kChallengeTokenForged},
        {"altered signature", lastFlipped, kChallengeKey, kChallengeTokenForged},
        {"short key", token, "short", kChallengeTokenNoKey},
        {"empty", "", kChallengeKey, kChallengeTokenMalformed},
        {"no signature", token.substr(0, token.find('.')), kChallengeKey, kChallengeTokenMalformed},
        {"cut signature", token.substr(0, token.size() - 2), kChallengeKey, kChallengeTokenMalformed},
        {"upper case", "31." + std::string(64, 'A'), kChallengeKey, kChallengeTokenMalformed},
        {"no name", token.substr(token.find('.')), kChallengeKey, kChallengeTokenMalformed},
        {"oversized", std::string(2000, 'a') + token, kChallengeKey, kChallengeTokenMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old value must be gone after a failure, so a caller that ignores the result cannot
        // go on with a stale name.
        name = "left over";
        EXPECT_EQ(DecodeChallengeToken(c.text, c.key, name), c.result);
        EXPECT_TRUE(name.empty());
    }
    EXPECT_TRUE(EncodeChallengeToken("1a2b3c.imf", "short").empty());
    EXPECT_TRUE(EncodeChallengeToken("", kChallengeKey).empty());
    // One character over the limit is refused with an empty token; the name is not cut to fit.
    EXPECT_TRUE(EncodeChallengeToken(std::string(kMaxChallengeTokenName + 1, 'n'), kChallengeKey).empty());
}

TEST(ChallengeTokenTest, AThousandGuessedTokensNameNothing)
{
    // The fixed seed repeats the same guesses on every run, so a failure can be reproduced.
    std::mt19937 random(97);
    std::uniform_int_distribution<int> digit(0, 15);
    const std::string name = "1a2b3c.imf";
    const std::string real = EncodeChallengeToken(name, kChallengeKey);
    const std::string namePart = real.substr(0, real.find('.') + 1);
    for (int i = 0; i < 1000; ++i) {
        std::string guess = namePart;
        // 64 lower-case hex digits make a well-formed signature, so each guess gets as far as the
        // comparison with the real one.
        for (int d = 0; d < 64; ++d)
            guess += "0123456789abcdef"[digit(random)];
        std::string found;
        ASSERT_EQ(DecodeChallengeToken(guess, kChallengeKey, found), kChallengeTokenForged) << guess;
    }
}

}  // namespace
