// The e-mail as it lives in a message store and the SMTP queue: a message
// with its delivery state (retry count, last retry time and per-recipient
// results), of which the delivered and failed results, the retry count and
// the last retry time are saved in the envelope.
#pragma once

#include "message/email.h"
#include "message/smtp_recipient.h"

#include <cstdint>
#include <vector>

class CStoreEmail : public CEmail {
public:
    int32_t retryCount = 0;        // saved as "retry" when not 0
    int32_t allDelivered = 0;      // every envelope recipient delivered (not saved)
    int32_t retryAllowed = 1;      // read by the relay before a retry (not saved)
    int64_t lastRetryTime = 0;     // saved as "lastretry" when not 0
    std::vector<CSMTPRecipient> results;  // appended by the relay

    // Counts of the results with status 0, -1 and -3.
    int32_t CountDeliveredRecipients() const;
    int32_t CountFailedRecipients() const;
    int32_t CountDeferredRecipients() const;
    // Deletes the given-up results, and the deferred ones with withDeferred.
    void RemoveClosedRecipients(bool withDeferred);
    void RemoveFailedRecipients();
    // Deletes every result and marks the message modified.
    void ClearRecipients();
    // 1 when the first result for address (exact comparison) failed, was
    // given up or deferred; else 0.
    int HasFailed(const char* address) const;
    // 1 when a result exists for address (exact comparison).
    int HasRecipient(const char* address) const;

    // CEmail's envelope, then lastretry, retry and one smtprcptto element
    // per delivered or failed result.
    int WriteEnvelope(CStream* stream) override;
    // CEmail's, then the delivery state; an smtprcptto element with an
    // error attribute (even empty) reads as failed.
    void ReadEnvelope(CXMLElement* root) override;
};
