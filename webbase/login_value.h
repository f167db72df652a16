// The auto-login value that links in mails and pages carry: a user name and
// an expiry time signed with the installation's login key (HMAC-SHA-256),
// so that a link logs its reader in for a while without carrying a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What DecodeLoginValue found.
enum LoginValueResult : int {
    kLoginValueOk = 0,
    kLoginValueMalformed = -1,  // empty, too long, or not of this form (as the old scrambled form)
    kLoginValueForged = -2,     // the signature does not match: altered, or made with another key
    kLoginValueExpired = -3,    // its expiry time has passed
    kLoginValueNoKey = -4,      // the key is too short to sign with
};

// The shortest key that signs values.
inline constexpr size_t kMinLoginKeyBytes = 16;
// The longest user name a value carries.
inline constexpr size_t kMaxLoginValueUser = 256;

// The value naming userName until expiry (seconds since the epoch), signed
// with key: the expiry in decimal, ".", the user name in hex digits, ".",
// the signature in hex digits; URL-safe as it stands. Empty when the key is
// shorter than kMinLoginKeyBytes or the user name empty or longer than
// kMaxLoginValueUser.
std::string EncodeLoginValue(std::string_view userName, int64_t expiry, std::string_view key);

// Checks text as a value made by EncodeLoginValue with key, at the time now
// (seconds since the epoch): kLoginValueOk with userName set, else a
// LoginValueResult with userName empty. The signature is compared in
// constant time, before the expiry is believed.
int DecodeLoginValue(std::string_view text, std::string_view key, int64_t now, std::string& userName);
