// What the SMTP server's sessions read of its configuration: the texts of
// the greeting and the goodbye, the switches of authentication and TLS and
// the limits. Filled by CSMTPServer::Configure; plain data.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

class CSMTPServerSettings {
public:
    static constexpr int64_t kDefaultMaxMessageSize = 268435456;
    static constexpr int32_t kDefaultMaxCommandLength = 4096;
    // An AUTH response line may be three times a command line (RFC 4954:
    // 12288 bytes for the default).
    static constexpr int32_t kAuthLineFactor = 3;
    // Over-long lines a session forgives; the next one ends it.
    static constexpr int32_t kMaxOverlongLines = 2;
    // Seconds from the 354 reply in which a message's data must have ended.
    static constexpr int32_t kDefaultDataTimeout = 3600;

    // What maxauthsaction does once the failed logins reach maxauths, and
    // maxsendersaction once the refused senders reach maxsenders.
    enum LimitAction : int32_t { kLimitNone = 0, kLimitClose = 1, kLimitBlock = 2 };

    CStr greetHost{"127.0.0.1"};
    CStr productName{"Tarnwick SMTP Server"};
    CStr version{"v1.0.0"};
    CStr buildText;
    CStr webAddress{"http://www.tarnwick.com/"};
    CStr greetSpecial;
    CStr goodbyeSpecial;
    std::string primaryDomain;  // empty when domainprimary names no local domain
    // The name the server gives itself in its greeting and its HELO and
    // EHLO replies: the primary domain, else the machine's own name.
    std::string serverName;

    int greetWithVersion = 0;
    int allowAuthentication = 1;
    int startTLS = 1;
    int secureAuth = 1;
    int64_t maxMessageSize = kDefaultMaxMessageSize;
    int32_t maxMessageLines = 0;  // the most lines of a message with its end line; 0: no limit
    int32_t maxCommandLength = kDefaultMaxCommandLength;
    int32_t dataTimeout = kDefaultDataTimeout;
    int32_t maxAuths = 6;
    int32_t maxAuthsAction = kLimitBlock;

    // The sender rules of MAIL.
    int64_t autoLoginSeconds = 0;  // a login this recent from the same address trusts its sender; 0 never
    int userRestrictSend = 0;
    int authRestrict = 0;
    int addressAutoComplete = 0;
    int32_t maxSenders = 2;
    int32_t maxSendersAction = kLimitNone;
};
