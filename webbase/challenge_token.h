// The token that a challenge mail's link carries to the sender challenge
// page: the held message's name signed with the web interface's login key
// (HMAC-SHA-256), so that the page finds a message only by a link we sent
// and a guessed name, uid or short code finds nothing.
#pragma once

#include <string>
#include <string_view>

// What DecodeChallengeToken found.
enum ChallengeTokenResult : int {
    kChallengeTokenOk = 0,
    kChallengeTokenMalformed = -1,  // empty, too long, or not of this form
    kChallengeTokenForged = -2,     // the signature does not match the name under this key
    kChallengeTokenNoKey = -3,      // the key is too short to sign with (kMinLoginKeyBytes)
};

// The longest message name a token carries.
inline constexpr size_t kMaxChallengeTokenName = 256;

// The token of messageName under key: the name in lower-case hex digits,
// ".", the signature in hex digits; URL-safe as it stands. Empty when the
// key is shorter than kMinLoginKeyBytes or the name is empty or longer than
// kMaxChallengeTokenName.
std::string EncodeChallengeToken(std::string_view messageName, std::string_view key);

// Checks text as a token made by EncodeChallengeToken with key:
// kChallengeTokenOk with messageName set, else a ChallengeTokenResult with
// messageName empty. The signature is compared in constant time.
int DecodeChallengeToken(std::string_view text, std::string_view key, std::string& messageName);
