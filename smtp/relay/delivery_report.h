// The failure report of the relay: the error text a failed message carries
// (one line per recipient result) and the delivery-failure report made
// from it for the sender, the administrators and a forward address, as the
// relay's maxretryaction asks. A failed system message never gets a report.
#pragma once

#include <cstdint>
#include <string>

class CEmailProcessOwner;
class CEmailStore;
class CLog;
class CNDRSettings;
class CStoreEmail;
class CSZList;

// The flags of maxretryaction.
enum : int32_t {
    kRetryActionReportSender = 2,     // report to the failed message's sender
    kRetryActionKeepError = 4,        // keep the failed message in the Error store
    kRetryActionReportAdmins = 8,     // report to the administrators
    kRetryActionReportForward = 16,   // report to the forward address
};

// Sets the message's "error" meta value: its value ("Error: delivery
// failed" when it has none) followed by one line per result, "\r\n  \t"
// then "<address> - Failed (comms): <text>" for -3, "... - Failed: ..." for
// -2 and "... - Permanent Failure: ..." for -1. Marks it modified.
void SetDeliveryErrorText(CStoreEmail& message);

class CDeliveryReport {
public:
    const CNDRSettings* settings = nullptr;     // the report's sender and templates; none: no report
    CEmailProcessOwner* processor = nullptr;    // hands the report to the Queue store; may be null
    CEmailStore* workStore = nullptr;           // where the report is made for the processor (the Out store)
    CEmailStore* queue = nullptr;               // the Queue store; without it nothing is sent
    const CSZList* administrators = nullptr;    // the relay's administrator addresses
    std::string primaryDomain;                  // used when there is no processor
    std::string forwardAddress;                 // maxretryforward
    int32_t actions = 0;                        // maxretryaction

    // Makes the report on failed (its "error" text set already): a MIME
    // message from the null sender, From the configured sender or
    // MAILER-DAEMON at the primary domain, with the filled text, the
    // delivery status (DeliveryStatusText) and the returned header or
    // message. Queues it for the recipients the actions name: the Return-Path (else the
    // unwrapped envelope sender) when valid, the administrators (envelope
    // only), the forward address. kSmtpFailed when no report could be made, else
    // the number of recipients it was queued for (0: made, not sent).
    int32_t Send(CStoreEmail& failed, const char* systemType, CLog* log);
};
