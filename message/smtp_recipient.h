// One recipient's result of a delivery attempt, kept on a stored e-mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Delivery results of one recipient.
enum SmtpRecipientStatus : int32_t {
    kRecipientDelivered = 0,  // the receiving server accepted it (saved)
    kRecipientFailed = -1,    // rejected; error holds the server's reply (saved)
    kRecipientGivenUp = -2,   // no route or a bad domain (not saved)
    kRecipientDeferred = -3,  // no host reached in this attempt (not saved)
};

struct CSMTPRecipient {
    std::optional<std::string> address;
    std::optional<std::string> error;
    int32_t status = kRecipientDelivered;

    // Copies both texts; null stays absent.
    CSMTPRecipient(const char* addressText, const char* errorText, int32_t resultStatus)
        : status(resultStatus)
    {
        if (addressText)
            address = addressText;
        if (errorText)
            error = errorText;
    }
};
