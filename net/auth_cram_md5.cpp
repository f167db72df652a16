/*
 * Runs the server side of CRAM-MD5 in two steps. The first sends a challenge and keeps it in
 * challenge_; the second splits the answer into user name and hex digest, loads the user's record,
 * computes HMAC-MD5 of the kept challenge and compares. The key is either a precomputed state or
 * the stored password.
 */
#include "net/auth_builtin.h"

#include "foundation/codecs/base64.h"
#include "net/auth_digest.h"
#include "net/auth_result.h"
#include "net/auth_user_db.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int32_t kChallengeMax = 200;
constexpr int32_t kDigestHexLength = 32;
constexpr size_t kStateLength = 32;

// The HMAC-MD5 state of the user: the precomputed setting, else derived from
// the stored password. 0, or -6 when the user has neither (or the setting
// does not hold exactly one state).
int UserState(CUser& user, CStr& password, uint8_t state[kStateLength])
{
    const char* precomputed = user.GetSetting("CRAM-MD5-PRECOMPUTE");
    if (precomputed && *precomputed) {
        char* decoded = nullptr;
        int32_t length = Base64Decode(precomputed, &decoded);
        // A state is 16 inner and 16 outer bytes, 44 characters in Base64. Another length is
        // refused before the copy, and a bad setting does not fall back to the password.
        bool whole = decoded && length == static_cast<int32_t>(kStateLength);
        if (whole)
            std::memcpy(state, decoded, kStateLength);
        std::free(decoded);
        return whole ? kAuthOk : kAuthBadPassword;
    }
    const char* stored = user.GetPassword();
    // An empty password would still give a computable digest that anyone could send, so it counts
    // as no password.
    if (!*stored)
        return kAuthBadPassword;
    password.Set(static_cast<int32_t>(std::strlen(stored)), stored);
    HMACMD5Precompute(password.data, password.length, state);
    return 0;
}

}  // namespace

int CCramMD5Mechanism::Step(const CBinStr* in, CBinStr& out)
{
    // The count moves on before the work is done, so a failed step cannot be tried again on the
    // same object.
    switch (stepCount) {
    case 0:
        stepCount = 1;
        return MakeChallenge(in, out);
    case 1:
        stepCount = 2;
        return CheckResponse(in, out);
    default:
        return kAuthBadProtocol;
    }
}

int CCramMD5Mechanism::ChallengeParts(uint32_t* random, unsigned long* time)
{
    uint8_t bytes[4];
    if (AuthRandomBytes(bytes, sizeof bytes) != 0)
        return kAuthError;
    *random = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    // The remainder keeps the time to at most eight digits: 1700000000 becomes 5501285.
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return kAuthError;
    *time = static_cast<unsigned long>(now) % 0xFFFFFFul;
    return 0;
}

int CCramMD5Mechanism::MakeChallenge(const CBinStr* in, CBinStr& out)
{
    if (in && in->length > 0)
        return kAuthBadProtocol;
    uint32_t random = 0;
    unsigned long time = 0;
    if (ChallengeParts(&random, &time) != 0)
        return kAuthNoMemory;
    // Random 305419896, time 5501285 and server name "mail" give "<305419896.5501285@mail>".
    challenge_.Format("<%u.%lu@%s>", random, time, authenticator ? authenticator->GetServerName() : "");
    // The kept text is shortened, not just the output, because CheckResponse must hash exactly
    // what the client received.
    if (challenge_.length > kChallengeMax) {
        challenge_.length = kChallengeMax;
        challenge_.data[kChallengeMax] = 0;
    }
    out.Append(challenge_.length, challenge_.data);
    return kAuthContinue;
}

int CCramMD5Mechanism::CheckResponse(const CBinStr* in, CBinStr&)
{
    const char* data = in && in->data ? in->data : nullptr;
    const char* blank = data ? static_cast<const char*>(std::memchr(data, ' ', in->length)) : nullptr;
    if (!blank)
        return kAuthError;
    userName.Set(static_cast<int32_t>(blank - data), data);
    CUserDB* users = authenticator ? authenticator->GetUserDB() : nullptr;
    if (!users || !user)
        return kAuthUserNotFound;
    // The record is loaded in place: the mechanism keeps owning it.
    CUser* record = user.get();
    if (users->FindUser(GetUserName(), &record, 0) != CUserDB::kFound)
        return kAuthUserNotFound;

    uint8_t state[kStateLength];
    int found = UserState(*user, password, state);
    // The record is cleared before the result is looked at, so the loaded user data goes on both
    // outcomes.
    user->Clear();
    if (found != 0)
        return kAuthBadPassword;

    uint8_t digest[16];
    HMACMD5FromState(state, challenge_.data ? challenge_.data : "", challenge_.length, digest);
    // The state is as good as the password for this mechanism, since it can answer any challenge.
    OPENSSL_cleanse(state, sizeof state);
    char expected[kDigestHexLength + 1];
    // Each call writes two digits and a zero that the next one overwrites; the last zero lands at
    // index 32, hence the extra byte.
    for (int i = 0; i < 16; ++i)
        std::snprintf(expected + 2 * i, 3, "%02x", digest[i]);
    const char* given = blank + 1;
    int32_t givenLength = static_cast<int32_t>(data + in->length - given);
    // The length is tested first so that the comparison stays inside the answer. The digits must
    // be lower case, as in expected.
    if (givenLength < kDigestHexLength || CRYPTO_memcmp(given, expected, kDigestHexLength) != 0)
        return kAuthBadPassword;
    return kAuthOk;
}
