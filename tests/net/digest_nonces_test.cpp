/*
 * Checks the nonces of HTTP digest authentication: Issue makes them, Check judges age and origin,
 * and Use also tracks the request count. Times are passed in as plain numbers, so expiry is tested
 * without waiting.
 */
#include "net/digest_nonces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int32_t kLifetime = 900;

std::string Nonce(const CDigestNonces& nonces, int64_t issued)
{
    CStr text;
    nonces.Issue(issued, text);
    return std::string(text.data, text.length);
}

}  // namespace

TEST(DigestNonces, OnlyOwnUnexpiredNoncesAreFresh)
{
    CDigestNonces nonces;
    CDigestNonces other;
    std::string good = Nonce(nonces, kNow);
    std::string tampered = good;
    // Picks whichever digit differs from the present one, so the text is certain to change.
    tampered[3] = tampered[3] == '1' ? '2' : '1';  // another issue time under the same MAC
    // Both ends of the lifetime are covered: an age of 900 seconds is still fresh and 901 is
    // stale, and so is a nonce issued one second in the future. A nonce from another object is
    // stale as well.
    struct Case {
        std::string nonce;
        int64_t now;
        int result;
    } cases[] = {
        {good, kNow, kNonceFresh},
        {good, kNow + kLifetime, kNonceFresh},
        {good, kNow + kLifetime + 1, kNonceStale},
        {good, kNow - 1, kNonceStale},
        {Nonce(other, kNow), kNow, kNonceStale},
        {tampered, kNow, kNonceStale},
        {good.substr(1), kNow, kNonceStale},
        {"", kNow, kNonceStale},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nonces.Check(c.nonce.c_str(), c.now, kLifetime), c.result) << c.nonce << " at " << c.now;
    EXPECT_EQ(nonces.Check(nullptr, kNow, kLifetime), kNonceStale);
    EXPECT_NE(Nonce(nonces, kNow), good) << "two challenges in one second differ";
    EXPECT_EQ(nonces.UsedCount(), 0u) << "checking stores nothing";
}

TEST(DigestNonces, CountsMustRiseAndTheTableStaysBounded)
{
    CDigestNonces nonces;
    nonces.maxUsed = 8;
    std::string first = Nonce(nonces, kNow);
    // Counts have to rise but may skip: 1 is accepted, a second 1 is a replay, 3 is accepted, and
    // 2 then comes too late.
    EXPECT_EQ(nonces.Use(first.c_str(), 1, 1, kNow, kLifetime), kNonceFresh);
    EXPECT_EQ(nonces.Use(first.c_str(), 1, 1, kNow, kLifetime), kNonceReplayed);
    EXPECT_EQ(nonces.Use(first.c_str(), 1, 3, kNow, kLifetime), kNonceFresh);
    EXPECT_EQ(nonces.Use(first.c_str(), 1, 2, kNow, kLifetime), kNonceReplayed);
    EXPECT_EQ(nonces.Use(first.c_str(), 0, 0, kNow, kLifetime), kNonceFresh) << "no qop, no count";
    nonces.SetSession(first.c_str(), "abc");
    EXPECT_STREQ(nonces.SessionOf(first.c_str()), "abc");
    EXPECT_STREQ(nonces.SessionOf("unknown"), "");

    // Live nonces beyond the table: the oldest goes, and with it every
    // nonce issued up to it, since its counts are gone.
    std::string last;
    // Twenty more nonces go through a table limited to 8, each used at its own issue time, so none
    // has expired and live ones must give way.
    for (int i = 1; i <= 20; ++i) {
        last = Nonce(nonces, kNow + i);
        EXPECT_EQ(nonces.Use(last.c_str(), 1, 1, kNow + i, kLifetime), kNonceFresh) << i;
    }
    EXPECT_LE(nonces.UsedCount(), 8u);
    // Count 4 would be a valid rise after 3, but the entry is gone, so the nonce is refused as
    // stale. The last one is still in the table and is recognised as a replay.
    EXPECT_EQ(nonces.Use(first.c_str(), 1, 4, kNow + 20, kLifetime), kNonceStale);
    EXPECT_EQ(nonces.Use(last.c_str(), 1, 1, kNow + 20, kLifetime), kNonceReplayed);

    // Expired nonces make room first.
    int64_t later = kNow + 20 + kLifetime + 1;
    // At this time even the nonce issued at kNow + 20 is 901 seconds old, so all older entries are
    // dropped and one remains.
    EXPECT_EQ(nonces.Use(Nonce(nonces, later).c_str(), 1, 1, later, kLifetime), kNonceFresh);
    EXPECT_EQ(nonces.UsedCount(), 1u);
}
