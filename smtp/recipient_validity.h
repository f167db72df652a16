// Whether a local recipient exists: an address of the local-address table
// (users, groups, routes, responders) or of the configured users list. The
// SMTP server asks it for inbound and internal recipients while
// userrestrictrecipient is on, so that unknown local addresses are refused
// at RCPT instead of bounced later.
#pragma once

#include <string>
#include <vector>

class CLocalAddressTable;
class CLog;
class CSMTPCounterSink;
struct RelayVerdict;

class CRecipientValidity {
public:
    // Whether recipients are checked: userrestrictrecipient is on and the
    // users list or the local-address table has an entry.
    bool Active() const;
    // Whether address is a local destination: in the table (logged "Recipient
    // <%s> is a valid %s" with the entry's type name) or equal (ignoring
    // case) to, or a wildcard match of, a users entry (logged "Recipient
    // <%s> is listed in config file. Valid recipient."); Message, Debug.
    bool IsValidRecipient(const char* address) const;
    // When active: logs the check (Message, Full) and, for an invalid
    // recipient, fills the refusal ("550 Invalid Recipient: <%s>"), counts
    // EmailRecvInvalidRecip and returns 0. Otherwise 1.
    int Check(const char* address, RelayVerdict& verdict) const;

    int userRestrictRecipient = 0;
    std::vector<std::string> users;                // the users setting
    const CLocalAddressTable* table = nullptr;     // not owned, may be null
    CLog* log = nullptr;                           // not owned, may be null
    CSMTPCounterSink* counters = nullptr;          // not owned, may be null
};
