// The stored e-mail's delivery results and what of them the envelope keeps.
#include "message/store_email.h"

#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

namespace {

// Builds an e-mail with one recipient in each of four states: delivered, failed, given up and
// deferred. The counts in the tests below depend on this mix, and just the failed one carries an
// error text.
std::unique_ptr<CStoreEmail> WithResults()
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, "Subject: s\r\n\r\nb\r\n");
    email->SetUID("u");
    email->results.emplace_back("ok@x.org", nullptr, kRecipientDelivered);
    email->results.emplace_back("bad@x.org", "550 no", kRecipientFailed);
    email->results.emplace_back("gone@x.org", nullptr, kRecipientGivenUp);
    email->results.emplace_back("later@x.org", nullptr, kRecipientDeferred);
    return email;
}

TEST(StoreEmailTest, CountsAndLookupsAreExact)
{
    auto email = WithResults();
    EXPECT_EQ(email->CountDeliveredRecipients(), 1);
    EXPECT_EQ(email->CountFailedRecipients(), 1);
    EXPECT_EQ(email->CountDeferredRecipients(), 1);
    EXPECT_EQ(email->HasFailed("bad@x.org"), 1);
    EXPECT_EQ(email->HasFailed("later@x.org"), 1);
    EXPECT_EQ(email->HasFailed("BAD@x.org"), 0);
    EXPECT_EQ(email->HasFailed("ok@x.org"), 0);
    EXPECT_EQ(email->HasRecipient("gone@x.org"), 1);
    EXPECT_EQ(email->HasRecipient("nobody@x.org"), 0);
    // The removals build on each other, going from 4 results to 3, 2 and then 1, so their order
    // matters to the expected sizes.
    email->RemoveClosedRecipients(false);
    EXPECT_EQ(email->results.size(), 3u);
    email->RemoveClosedRecipients(true);
    EXPECT_EQ(email->results.size(), 2u);
    email->RemoveFailedRecipients();
    ASSERT_EQ(email->results.size(), 1u);
    // Reset first, so that the 1 checked below can come from ClearRecipients alone.
    email->modified = 0;
    email->ClearRecipients();
    EXPECT_TRUE(email->results.empty());
    EXPECT_EQ(email->modified, 1);
}

TEST(StoreEmailTest, EnvelopeKeepsDeliveredAndFailedResults)
{
    auto email = WithResults();
    const std::string file = WrittenFile(*email);
    // The two elements must stand directly next to each other, in the order the results were
    // added. The failed one is marked by its error attribute.
    EXPECT_NE(file.find("<smtprcptto>ok@x.org</smtprcptto><smtprcptto error=\"550 no\" >bad@x.org</smtprcptto>"),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("<retry>"), std::string::npos);
    EXPECT_EQ(file.find("<lastretry>"), std::string::npos);
    auto loaded = LoadedFrom<CStoreEmail>(file);
    ASSERT_TRUE(loaded);
    // Four results were written but two come back: the given up and the deferred recipient do not
    // survive the round trip.
    ASSERT_EQ(loaded->results.size(), 2u);
    EXPECT_EQ(loaded->results[0].status, kRecipientDelivered);
    EXPECT_EQ(loaded->results[1].status, kRecipientFailed);
    EXPECT_EQ(loaded->allDelivered, 0);
    EXPECT_EQ(loaded->retryAllowed, 1);
}

// The presence of the error attribute decides the status, not its text: error="" reads as failed,
// and an element without the attribute reads as delivered.
TEST(StoreEmailTest, EmptyErrorAttributeReadsAsFailed)
{
    const std::string envelope =
        "<twkml><type>email</type><uid>u</uid><smtprcptto error=\"\">a@x.org</smtprcptto>"
        "<smtprcptto>b@x.org</smtprcptto><retry>3</retry><lastretry>77</lastretry>"
        "<emailtype>0</emailtype><emaildir>0</emaildir></twkml>";
    auto loaded = LoadedFrom<CStoreEmail>(MessageFileBytes("Subject: s\r\n\r\nb\r\n", envelope));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->results.size(), 2u);
    EXPECT_EQ(loaded->results[0].status, kRecipientFailed);
    EXPECT_EQ(loaded->results[1].status, kRecipientDelivered);
    EXPECT_EQ(loaded->retryCount, 3);
    EXPECT_EQ(loaded->lastRetryTime, 77);
}

}  // namespace
