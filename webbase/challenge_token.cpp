// Signed tokens of held messages for challenge links.
#include "webbase/challenge_token.h"

#include "foundation/codecs/hex.h"
#include "webbase/login_value.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <utility>

namespace {

// The length of a SHA-256 HMAC. It sizes the buffer HMAC writes to and the signature a token must
// carry.
constexpr size_t kChallengeSignatureBytes = 32;

// The signature over the name; a fixed label keeps it apart from the
// auto-login values the same key signs.
std::string SignChallengeName(std::string_view name, std::string_view key)
{
    // Part of what is signed, so changing the label makes tokens already handed out fail as
    // forged.
    std::string signedText = "quarn challenge\n";
    signedText.append(name);
    unsigned char signature[kChallengeSignatureBytes];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), signature, &length);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

}  // namespace

// The name "m1" becomes "6d31", a dot and 64 hex digits of signature. An empty result means that
// no token was made, so callers must check for it.
std::string EncodeChallengeToken(std::string_view messageName, std::string_view key)
{
    if (key.size() < kMinLoginKeyBytes || messageName.empty() || messageName.size() > kMaxChallengeTokenName)
        return {};
    std::string token;
    AppendLowerHex(token, messageName);
    token += '.';
    AppendLowerHex(token, SignChallengeName(messageName, key));
    return token;
}

int DecodeChallengeToken(std::string_view text, std::string_view key, std::string& messageName)
{
    // Cleared first, so that after a failure the caller holds no name.
    messageName.clear();
    if (key.size() < kMinLoginKeyBytes)
        return kChallengeTokenNoKey;
    const size_t dot = text.find('.');
    // The longest text EncodeChallengeToken can make; anything longer is turned away before its
    // hex is decoded.
    if (dot == std::string_view::npos || text.size() > 2 * kMaxChallengeTokenName + 1 + 2 * kChallengeSignatureBytes)
        return kChallengeTokenMalformed;
    std::string name;
    std::string given;
    // The length test must come before the comparison below, which reads 32 bytes of given.
    if (!ParseLowerHex(text.substr(0, dot), name) || !ParseLowerHex(text.substr(dot + 1), given) || name.empty() ||
        given.size() != kChallengeSignatureBytes)
        return kChallengeTokenMalformed;
    // The signature is computed anew from the decoded name and compared in a time that does not
    // depend on where the bytes differ, which memcmp does not promise.
    if (CRYPTO_memcmp(given.data(), SignChallengeName(name, key).data(), kChallengeSignatureBytes) != 0)
        return kChallengeTokenForged;
    messageName = std::move(name);
    return kChallengeTokenOk;
}
