// The auto-login values of links: what they carry comes back only with the
// key that signed them and only before their expiry; altered, foreign,
// scrambled-password and oversized values are refused.
#include "webbase/login_value.h"

#include "foundation/codecs/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
constexpr int64_t kNow = 1700000000;

// value with the byte at the start of the part'th dot-separated part
// (0 expiry, 1 name, 2 signature) plus offset replaced by another digit of
// the same kind.
std::string Flipped(std::string value, int part, size_t offset)
{
    size_t at = 0;
    for (int i = 0; i < part; ++i)
        at = value.find('.', at) + 1;
    char& c = value[at + offset];
    c = c == '1' ? '2' : '1';
    return value;
}

// The value a link carried before: the name and password, every byte
// scrambled with a one-byte key, in Base64.
std::string ScrambledForm(const std::string& plain)
{
    std::string scrambled = plain;
    for (char& c : scrambled)
        c = static_cast<char>(c ^ 0x5A);
    char* encoded = nullptr;
    Base64Encode(scrambled.data(), static_cast<int32_t>(scrambled.size()), &encoded, 0);
    std::string text = encoded ? encoded : "";
    free(encoded);
    return text;
}

}  // namespace

TEST(LoginValue, OnlyAnUnalteredValueOfTheKeyBeforeItsExpiryNamesItsUser)
{
    const std::string bob = EncodeLoginValue("bob", kNow + 3600, kKey);
    ASSERT_FALSE(bob.empty());
    // Nothing in it needs escaping in a URL, and no password is in it.
    EXPECT_EQ(bob.find_first_not_of("0123456789abcdef."), std::string::npos) << bob;
    const std::string odd = "ann.o'neil:<x>@example.org";
    const std::string longest(kMaxLoginValueUser, 'n');
    const std::string overlong(kMaxLoginValueUser + 1, 'n');
    const struct {
        const char* what;
        std::string value;
        std::string key;
        int64_t now;
        int result;
        std::string user;
    } cases[] = {
        {"round trip", bob, kKey, kNow, kLoginValueOk, "bob"},
        {"a second before expiry", bob, kKey, kNow + 3599, kLoginValueOk, "bob"},
        {"any bytes in the name", EncodeLoginValue(odd, kNow + 60, kKey), kKey, kNow, kLoginValueOk, odd},
        {"the longest name", EncodeLoginValue(longest, kNow + 60, kKey), kKey, kNow, kLoginValueOk, longest},
        {"at expiry", bob, kKey, kNow + 3600, kLoginValueExpired, ""},
        {"expired long ago", EncodeLoginValue("bob", 1, kKey), kKey, kNow, kLoginValueExpired, ""},
        {"expiry altered", Flipped(bob, 0, 0), kKey, kNow, kLoginValueForged, ""},
        {"expiry moved later", std::to_string(kNow + 99999) + bob.substr(bob.find('.')), kKey, kNow, kLoginValueForged,
         ""},
        {"name altered", Flipped(bob, 1, 1), kKey, kNow, kLoginValueForged, ""},
        {"another name", bob.substr(0, bob.find('.') + 1) + "616e6e" + bob.substr(bob.rfind('.')), kKey, kNow,
         kLoginValueForged, ""},
        {"signature altered", Flipped(bob, 2, 63), kKey, kNow, kLoginValueForged, ""},
        {"another key", bob, "fedcba9876543210fedcba9876543210", kNow, kLoginValueForged, ""},
        {"a key too short", bob, "short", kNow, kLoginValueNoKey, ""},
        {"the scrambled form", ScrambledForm("bob:bob-secret"), kKey, kNow, kLoginValueMalformed, ""},
        {"empty", "", kKey, kNow, kLoginValueMalformed, ""},
        {"dots only", "..", kKey, kNow, kLoginValueMalformed, ""},
        {"signature cut", bob.substr(0, bob.size() - 2), kKey, kNow, kLoginValueMalformed, ""},
        {"upper-case digits", bob.substr(0, bob.rfind('.') + 1) + "AB" + bob.substr(bob.rfind('.') + 3), kKey, kNow,
         kLoginValueMalformed, ""},
        {"signed expiry", "+" + bob, kKey, kNow, kLoginValueMalformed, ""},
        {"a fourth part", bob + ".00", kKey, kNow, kLoginValueMalformed, ""},
        {"overlong", bob + std::string(4096, '0'), kKey, kNow, kLoginValueMalformed, ""},
    };
    for (const auto& c : cases) {
        std::string user = "left over";
        EXPECT_EQ(DecodeLoginValue(c.value, c.key, c.now, user), c.result) << c.what << ": " << c.value;
        EXPECT_EQ(user, c.user) << c.what;
    }

    // What cannot be signed gives no value.
    EXPECT_EQ(EncodeLoginValue("bob", kNow, "short"), "");
    EXPECT_EQ(EncodeLoginValue("", kNow, kKey), "");
    EXPECT_EQ(EncodeLoginValue(overlong, kNow, kKey), "");
}
