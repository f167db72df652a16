// Signed, expiring auto-login values.
#include "webbase/login_value.h"

#include "foundation/codecs/hex.h"

#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

// The size of an HMAC-SHA-256 result. HMAC writes this many bytes into the array, so the two must
// change together.
constexpr size_t kSignatureBytes = 32;
// The longest expiry text: the digits of any int64_t.
constexpr size_t kMaxExpiryDigits = 19;
// 19 digits, a dot, 512 hex digits for the name, a dot and 64 for the signature: 597 characters.
// Longer text is refused before any parsing.
constexpr size_t kMaxLoginValue = kMaxExpiryDigits + 1 + 2 * kMaxLoginValueUser + 1 + 2 * kSignatureBytes;

// The signature over the expiry text and the user name; a fixed label keeps
// it apart from anything else the key might ever sign.
void SignLoginValue(std::string_view expiryText, std::string_view userName, std::string_view key,
                    unsigned char (&signature)[kSignatureBytes])
{
    // The line break after the expiry keeps the two parts apart: expiry 12 with name "3x" signs
    // other text than expiry 123 with name "x".
    std::string signedText = "quarn auto-login\n";
    signedText.append(expiryText);
    signedText += '\n';
    signedText.append(userName);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), signature, &length);
}

}  // namespace

std::string EncodeLoginValue(std::string_view userName, int64_t expiry, std::string_view key)
{
    if (key.size() < kMinLoginKeyBytes || userName.empty() || userName.size() > kMaxLoginValueUser)
        return {};
    const std::string expiryText = std::to_string(expiry);
    unsigned char signature[kSignatureBytes];
    // The signature covers the name itself and not its hex form, so the decoder has to turn the
    // hex back before it can check.
    SignLoginValue(expiryText, userName, key, signature);
    std::string value = expiryText + ".";
    AppendLowerHex(value, userName);
    value += '.';
    AppendLowerHex(value, std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    return value;
}

int DecodeLoginValue(std::string_view text, std::string_view key, int64_t now, std::string& userName)
{
    // Cleared first and set only at the end, so no failing path leaves a name behind.
    userName.clear();
    if (key.size() < kMinLoginKeyBytes)
        return kLoginValueNoKey;
    if (text.empty() || text.size() > kMaxLoginValue)
        return kLoginValueMalformed;
    const size_t firstDot = text.find('.');
    // When there is no first dot, npos is passed on, and the one test below covers both a missing
    // first and a missing second dot.
    const size_t secondDot = firstDot == std::string_view::npos ? firstDot : text.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos)
        return kLoginValueMalformed;
    const std::string_view expiryText = text.substr(0, firstDot);
    int64_t expiry = 0;
    // Digits that overflow int64_t give an error here. "0123" parses as 123, whose text differs
    // from what was given, so it is refused as malformed.
    const auto [end, error] = std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry);
    // Digits only, as the encoder writes them: no sign, no leading zero.
    if (error != std::errc() || end != expiryText.data() + expiryText.size() || expiryText.empty() ||
        expiryText[0] < '0' || expiryText[0] > '9' || std::to_string(expiry) != expiryText)
        return kLoginValueMalformed;
    std::string name;
    std::string given;
    // The length test on the signature also guards the comparison below, which reads
    // kSignatureBytes bytes from given.
    if (!ParseLowerHex(text.substr(firstDot + 1, secondDot - firstDot - 1), name) ||
        !ParseLowerHex(text.substr(secondDot + 1), given) || name.empty() || name.size() > kMaxLoginValueUser ||
        given.size() != kSignatureBytes)
        return kLoginValueMalformed;
    unsigned char expected[kSignatureBytes];
    SignLoginValue(expiryText, name, key, expected);
    const bool same = CRYPTO_memcmp(expected, given.data(), kSignatureBytes) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    if (!same)
        return kLoginValueForged;
    // The expiry second itself is already too late: with expiry 1000, now 999 passes and 1000 does
    // not.
    if (now >= expiry)
        return kLoginValueExpired;
    userName = std::move(name);
    return kLoginValueOk;
}
