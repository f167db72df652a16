/*
 * Issues Digest nonces that prove their own origin and age, and tracks the ones that were used to
 * log in. Issue stores nothing; Check recomputes the MAC and judges the issue time. Use builds on
 * Check and keeps the last count per nonce in the used table, where SetSession and SessionOf find
 * the entry. When the table is full, Prune drops entries and raises forgottenUpTo, which Check
 * reads, so a dropped nonce cannot come back with its counts forgotten.
 */
#include "net/digest_nonces.h"

#include "net/net_result.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <random>

namespace {

constexpr size_t kTimeDigits = 16;
constexpr size_t kRandomBytes = 8;
constexpr size_t kMacBytes = 16;
// The part the MAC covers: the issue time and random bytes, so that no two
// challenges hand out the same nonce.
constexpr size_t kSignedLength = kTimeDigits + 2 * kRandomBytes;
// 16 time digits and 16 random digits are signed, 32 in all; with 32 digits of MAC a nonce has 64
// characters.
constexpr size_t kNonceLength = kSignedLength + 2 * kMacBytes;

}  // namespace

CDigestNonces::CDigestNonces()
{
    if (RAND_bytes(secret, sizeof secret) != 1) {
        std::random_device device;
        for (unsigned char& byte : secret)
            byte = static_cast<unsigned char>(device());
    }
}

CDigestNonces::~CDigestNonces()
{
    // OPENSSL_cleanse is used because a plain memset just before the object ends may be optimised
    // away.
    OPENSSL_cleanse(secret, sizeof secret);
}

void CDigestNonces::Mac(const char* signedText, size_t length, CStr& out) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    HMAC(EVP_sha256(), secret, sizeof secret, reinterpret_cast<const unsigned char*>(signedText), length, digest,
         &digestLength);
    // Keeps the first 16 of the 32 SHA-256 bytes, which gives 32 hex digits.
    for (size_t i = 0; i < kMacBytes && i < digestLength; ++i)
        out.AppendFormat("%02x", static_cast<unsigned>(digest[i]));
}

void CDigestNonces::Issue(int64_t now, CStr& out) const
{
    char timeText[kTimeDigits + 1];
    // Zero-padded to a fixed width, so that the random part and the MAC begin at the same offsets
    // in every nonce.
    snprintf(timeText, sizeof timeText, "%016" PRIx64, static_cast<uint64_t>(now));
    unsigned char random[kRandomBytes] = {};
    if (RAND_bytes(random, sizeof random) != 1) {
        std::random_device device;
        for (unsigned char& byte : random)
            byte = static_cast<unsigned char>(device());
    }
    out.Set(0, "");
    out.AppendSz(timeText);
    for (unsigned char byte : random)
        out.AppendFormat("%02x", static_cast<unsigned>(byte));
    CStr mac;
    Mac(out.data, kSignedLength, mac);
    out.Append(mac.length, mac.data);
}

int64_t CDigestNonces::IssueTime(const char* nonce) const
{
    // The exact length comes first: the reads below go to fixed offsets and rely on it.
    if (!nonce || strlen(nonce) != kNonceLength)
        return kNetFailed;
    CStr expected;
    Mac(nonce, kSignedLength, expected);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // tell how much of a MAC was right.
    if (expected.length != static_cast<int32_t>(2 * kMacBytes) ||
        CRYPTO_memcmp(expected.data, nonce + kSignedLength, 2 * kMacBytes) != 0)
        return kNetFailed;
    uint64_t issued = 0;
    for (size_t i = 0; i < kTimeDigits; ++i) {
        char c = nonce[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return kNetFailed;
        issued = issued * 16 + static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(issued);
}

int CDigestNonces::Check(const char* nonce, int64_t now, int32_t lifetime) const
{
    int64_t issued = IssueTime(nonce);
    // The limit itself still counts as fresh: with issued 1000 and lifetime 300, now 1300 passes
    // and 1301 is stale. A failed IssueTime is caught by the test for a negative value.
    if (issued < 0 || issued > now || now - issued > lifetime || issued <= forgottenUpTo)
        return kNonceStale;
    return kNonceFresh;
}

// Call it only after the login was verified, since it makes an entry in the table.
int CDigestNonces::Use(const char* nonce, int hasCount, uint32_t count, int64_t now, int32_t lifetime)
{
    if (Check(nonce, now, lifetime) != kNonceFresh)
        return kNonceStale;
    auto found = used.find(nonce);
    if (found == used.end()) {
        if (used.size() >= maxUsed)
            Prune(now, lifetime);
        // Prune may have raised forgottenUpTo to this nonce's issue time or beyond, so it is
        // checked again before it gets an entry.
        if (Check(nonce, now, lifetime) != kNonceFresh)
            return kNonceStale;
        found = used.emplace(nonce, Used{IssueTime(nonce), 0, {}}).first;
    } else if (hasCount && count <= found->second.lastCount) {
        // Counts may skip but not repeat or fall: after 2, a 5 is accepted, and then 5 or 3 is a
        // replay.
        return kNonceReplayed;
    }
    if (hasCount)
        found->second.lastCount = count;
    return kNonceFresh;
}

const char* CDigestNonces::SessionOf(const char* nonce) const
{
    auto found = nonce ? used.find(nonce) : used.end();
    // The pointer leads into the table entry: it holds until SetSession changes the session or
    // Prune erases the entry.
    return found != used.end() ? found->second.session.c_str() : "";
}

void CDigestNonces::SetSession(const char* nonce, const char* sessionName)
{
    auto found = nonce ? used.find(nonce) : used.end();
    if (found != used.end())
        found->second.session = sessionName ? sessionName : "";
}

void CDigestNonces::Prune(int64_t now, int32_t lifetime)
{
    // Expired entries go first; they need no forgottenUpTo, as their age alone makes them stale.
    for (auto it = used.begin(); it != used.end();)
        it = now - it->second.issued > lifetime ? used.erase(it) : std::next(it);
    // Stops one below maxUsed, to leave room for the entry Use is about to add. The test for empty
    // ends the loop when maxUsed is 0.
    while (used.size() >= maxUsed && !used.empty()) {
        // Full of live nonces: the oldest goes, and every nonce issued up to
        // it reads as stale from now on, since its counts are gone.
        auto oldest = std::min_element(used.begin(), used.end(), [](const auto& a, const auto& b) {
            return a.second.issued < b.second.issued;
        });
        forgottenUpTo = std::max(forgottenUpTo, oldest->second.issued);
        used.erase(oldest);
    }
}
