// The delivery status of the relay's report: the reporting server and the
// arrival, then one block per recipient that was not delivered, its status
// code taken from the server's reply where there is one.
#include "message/store_email.h"
#include "smtp/relay/delivery_status.h"

#include <gtest/gtest.h>

namespace {

TEST(DeliveryStatus, OneBlockPerRecipientNotDeliveredWithTheReplysStatus)
{
    CStoreEmail failed;
    failed.envelope.SetReceivedTime(1797476400);  // Thu, 17 Dec 2026 03:00:00 UTC
    failed.results.emplace_back("ok@x.test", nullptr, kRecipientDelivered);
    failed.results.emplace_back("a@x.test", "550 5.1.1 <a@x.test>: no such user", kRecipientFailed);
    failed.results.emplace_back("b@x.test", "452 mailbox full", kRecipientFailed);
    failed.results.emplace_back("c@y.test", "554-first line\r\n554 second line\r\n", kRecipientFailed);
    failed.results.emplace_back("d@z.test", "No route to the domain", kRecipientGivenUp);
    failed.results.emplace_back("e@z.test", "Connection refused", kRecipientDeferred);
    EXPECT_EQ(DeliveryStatusText(failed, "mail.local.test"),
              "Reporting-MTA: dns; mail.local.test\r\n"
              "Arrival-Date: Thu, 17 Dec 2026 03:00:00 GMT\r\n"
              "\r\nFinal-Recipient: rfc822; a@x.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"
              "Diagnostic-Code: smtp; 550 5.1.1 <a@x.test>: no such user\r\n"
              "\r\nFinal-Recipient: rfc822; b@x.test\r\nAction: failed\r\nStatus: 4.0.0\r\n"
              "Diagnostic-Code: smtp; 452 mailbox full\r\n"
              "\r\nFinal-Recipient: rfc822; c@y.test\r\nAction: failed\r\nStatus: 5.0.0\r\n"
              "Diagnostic-Code: smtp; 554-first line\r\n 554 second line\r\n"
              "\r\nFinal-Recipient: rfc822; d@z.test\r\nAction: failed\r\nStatus: 5.4.4\r\n"
              "\r\nFinal-Recipient: rfc822; e@z.test\r\nAction: failed\r\nStatus: 4.4.1\r\n");

    // Without a known arrival there is no Arrival-Date.
    CStoreEmail unknown;
    unknown.results.emplace_back("a@x.test", "550 refused", kRecipientFailed);
    EXPECT_EQ(DeliveryStatusText(unknown, "local.test"),
              "Reporting-MTA: dns; local.test\r\n"
              "\r\nFinal-Recipient: rfc822; a@x.test\r\nAction: failed\r\nStatus: 5.0.0\r\n"
              "Diagnostic-Code: smtp; 550 refused\r\n");
}

}  // namespace
