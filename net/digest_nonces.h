// The Digest nonces of an HTTP server. A nonce carries its issue time,
// random bytes and a MAC of both under a secret of this object, so handing
// one out stores
// nothing: a flood of unanswered challenges cannot push out the nonce a
// real client is about to answer. Only nonces that carried a verified
// login are remembered, in a bounded table, with the highest nonce count
// seen (a repeat is a replay) and the session the login opened.
// Used by the main loop thread only.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>
#include <unordered_map>

enum : int {
    kNonceFresh = 0,
    kNonceStale = 1,     // expired, forgotten, or not one of ours: ask again with stale set
    kNonceReplayed = 2,  // a nonce count not above the last one accepted
};

class CDigestNonces {
public:
    static constexpr size_t kDefaultMaxUsed = 4096;

    // A new random secret: nonces of another object (or an earlier run)
    // read as stale.
    CDigestNonces();
    ~CDigestNonces();
    CDigestNonces(const CDigestNonces&) = delete;
    CDigestNonces& operator=(const CDigestNonces&) = delete;

    // A new nonce issued at now: the hex issue time, random bytes and MAC.
    void Issue(int64_t now, CStr& out) const;
    // Whether a nonce is ours and younger than lifetime seconds.
    int Check(const char* nonce, int64_t now, int32_t lifetime) const;
    // Records a verified login with the nonce: kNonceFresh, or
    // kNonceReplayed when hasCount and count is not above the last count
    // accepted with it, or kNonceStale when it fails Check or was issued
    // before a remembered nonce had to make room.
    int Use(const char* nonce, int hasCount, uint32_t count, int64_t now, int32_t lifetime);
    // The session name remembered for a used nonce (empty when none), and
    // setting it.
    const char* SessionOf(const char* nonce) const;
    void SetSession(const char* nonce, const char* sessionName);

    size_t UsedCount() const { return used.size(); }
    size_t maxUsed = kDefaultMaxUsed;

private:
    struct Used {
        int64_t issued = 0;
        uint32_t lastCount = 0;
        std::string session;
    };
    // The issue time of a nonce whose MAC is right; -1 otherwise.
    int64_t IssueTime(const char* nonce) const;
    // Appends the hex MAC of the text.
    void Mac(const char* signedText, size_t length, CStr& out) const;
    void Prune(int64_t now, int32_t lifetime);

    unsigned char secret[32];
    // Nonces issued at or before this time are stale: one of them may have
    // been dropped from the table, and its counts with it.
    int64_t forgottenUpTo = -1;
    std::unordered_map<std::string, Used> used;
};
