// The SMTP relay's plain settings of the section "smtpsender": switches,
// numbers and texts that the relay and its sessions read as they are, with
// the values the relay holds before its first configuration.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CConfig;
class CXMLElement;

struct CSMTPRelaySettings {
    int32_t protocolLogging = 0;     // smtplogging: keep the log "SMTPOut"
    int32_t tls = 0;                 // STARTTLS when offered (never towards the mail server)
    int32_t headerReceivedFrom = 0;  // add a Received: line as a session takes a message
    int32_t esmtp = 0;               // EHLO without a HELO line; SIZE= on MAIL FROM
    int32_t storeSent = 0;
    int32_t storeErrors = 0;
    int32_t removeHops = 0;
    int32_t mxFailRetry = 1;         // retry a message whose recipients all failed to connect
    uint32_t storeSentSystemTypes = 0;   // bit t: system type t is kept in the Sent store
    uint32_t storeErrorSystemTypes = 0;  // the same for the Error store
    uint32_t maxRetryAction = 0;         // the kRetryAction flags of delivery_report.h
    int32_t connections = 4;
    int32_t maxReceiveKbps = 1048576;
    int32_t maxSendKbps = 1048576;
    int32_t timeout = 60;            // seconds a session may stay in one state
    int32_t duration = 6000;
    int32_t maxRetry = 3;
    int32_t retryPeriod = 3600;      // seconds between retries
    int32_t maxHops = 100;
    // Whether the smart host's certificate and name are checked when its
    // connection is TLS (smartssl or STARTTLS); on unless turned off.
    int32_t smartHostVerify = 1;
    CStr maxRetryForward;
    CStr heloDomain;

    // Reads the keys above from the configuration (the descriptor gives the
    // defaults); retryperiod is given in minutes.
    void Read(CConfig& config, CXMLElement* root);
};
