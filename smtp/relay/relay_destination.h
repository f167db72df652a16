// One destination of a message the relay delivers: the recipients that go
// to one server, where that server is (a fixed endpoint, or a mail domain
// whose MX hosts are looked up), the credentials it is given, and how far
// the session got with RCPT TO.
#pragma once

#include "foundation/text/binstr.h"
#include "net/auth_info.h"
#include "net/host_port.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Why a destination was chosen; logged with every sending line.
inline constexpr char kRouteMX[] = "mx";
inline constexpr char kRouteSmartHost[] = "smarthost";
inline constexpr char kRouteMailServer[] = "mailserver";
inline constexpr char kRouteDomainRoute[] = "domainroute";
inline constexpr char kRouteForced[] = "forced";
inline constexpr char kRouteRecipient[] = "recipient route";
// Appended to a sender route's pattern.
inline constexpr char kRouteSenderSuffix[] = " sender route";

class CSMTPDestination {
public:
    std::vector<std::string> recipients;  // envelope recipients, in the order added
    int32_t nextIndex = 0;                // the next recipient RCPT TO is sent for
    CStr address;                         // resolved address (MX destinations); empty until known
    CStr domain;                          // the recipients' domain; empty for sender routes
    int32_t mxHostsLeft = -1;             // MX hosts that may still be tried; -1 until the lookup
    CHostPort endpoint;                   // no host for an MX destination until its lookup
    CAuthInfo credentials;                // mechanism 0 when the destination brings none
    std::string routeType;                // one of the kRoute texts, or a sender pattern's

    // 1 for a destination found through MX records.
    int IsMX() const { return routeType == kRouteMX; }
    // 1 while recipients are left to send RCPT TO for.
    int HasUnsent() const { return nextIndex < static_cast<int32_t>(recipients.size()); }
    // The recipient RCPT TO was sent for last, or null before the first.
    const char* LastSent() const;
    // The recipients joined by separator.
    std::string JoinRecipients(const char* separator) const;
};

// A session's destinations, in the order routing made them.
using CSMTPDestinationList = std::vector<std::unique_ptr<CSMTPDestination>>;
