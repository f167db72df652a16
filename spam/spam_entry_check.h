// The entry and allow decisions of the per-message spam check: which
// messages are checked, the early exits, the "ipcode" of mail not received
// by SMTP, the From address against the envelope sender, the allowed
// senders with the automatic whitelist, and the always-allowed IPs.
#pragma once

#include "spam/spam_check_state.h"

#include <string>
#include <string_view>
#include <vector>

class CEmail;
class CSpamBlockerSettings;
struct SpamCheckParts;

class CSpamEntryCheck {
public:
    // parts outlive the object.
    explicit CSpamEntryCheck(const SpamCheckParts& parts) : parts(parts) {}

    // Reads the trust, the source, the direction and the log subject.
    void Read(CEmail& email, SpamCheckState& state) const;
    // The honeypot address that makes the message feedback (internal,
    // trusted mail whose first recipient on the honeypot list is one, while
    // the honeypot is on with its hive): the local hive learns the messages
    // attached to it (logged, and counted as honeypot mail). Empty when the
    // message is no feedback.
    std::string LearnHoneypotFeedback(CEmail& email, const SpamCheckState& state) const;
    // The first envelope recipient that the honeypot addresses name; empty
    // when none does.
    static std::string HoneypotRecipient(const CSpamBlockerSettings& settings, CEmail& email);
    // Inbound mail, mail without a direction, and untrusted relayed or
    // internal mail is checked; other mail is not.
    static bool IsChecked(const SpamCheckState& state);
    // Whether the message goes to the challenge sender alone while such mail
    // is deleted (logged).
    bool ToChallengeSenderOnly(CEmail& email, const SpamCheckState& state) const;
    // For mail not received by SMTP: the sender IP's country code, lower
    // case, as "ipcode" ("uu" unknown, "aa" without a location record).
    void WriteIPCode(CEmail& email, const SpamCheckState& state) const;
    // The "ipcode" meta value when it names a country: not empty, "uu"
    // (unknown) or "aa" (no location record), in any case; else empty.
    static std::string KnownCountry(CEmail& email);
    // Whether code is one of the country codes of list, in any case.
    static bool CountryListed(const std::vector<std::string>& list, std::string_view code);
    // Whether the message is at or over the size limit (0: none); such a message gets
    // the reason header and a log line.
    bool OverMaximumSize(CEmail& email) const;
    // The four tests of the From address against the envelope sender.
    void CompareFromWithSender(CEmail& email, SpamCheckState& state) const;
    // The allowed-sender decision by the From address; may end the checking.
    void AllowByFrom(CEmail& email, SpamCheckState& state) const;
    // The always-allowed and relay-allowed IPs; may end the checking.
    void AllowByIP(CEmail& email, SpamCheckState& state) const;
    // The allowed-sender decision by the envelope sender, when it differs
    // from the From address; may end the checking.
    void AllowByEnvelopeSender(CEmail& email, SpamCheckState& state) const;

    // 1 when sender is allowed: an honoured entry of the allowed senders
    // (allowedIndex its position, else -1), or a route to it on the
    // automatic whitelist (automatic set); an entry of the blocked senders
    // wins unless the allowed entry is the more precise. Only a sender whose
    // domain the SMTP server authenticated counts, unless that is switched
    // off; one that does not is logged. The message's routes are counted
    // (AddRoutes) for an honoured entry or a route found, unless countRoutes
    // is false (a question that leaves the counts to the check).
    int CheckAutoWhitelist(CEmail& email, const char* sender, bool& automatic, int& allowedIndex,
                           bool countRoutes = true) const;
    // Counts the message's routes from its sender to every To and Cc
    // address outside the local domains, so their replies are allowed later.
    void AddRoutes(CEmail& email) const;
    // The sender IP: the SMTP client address, or (for mail not received by
    // SMTP, or with the IP taken from MIME) the one of the Received headers,
    // which then becomes the client address.
    static std::string GetSenderIP(const CSpamBlockerSettings& settings, CEmail& email, bool nonSMTP);
    // Whether the SMTP server found the domain of address authenticated: an
    // SPF pass for the envelope sender of that domain, or a verified DKIM
    // signature of it.
    static bool DomainAuthenticated(CEmail& email, const char* address);
    // Whether address is in the vendor's mail domain (VendorDomain, not
    // empty): its domain is that domain, in any case. Text that only holds
    // the domain elsewhere ("x@vendor.example.evil.test") is not.
    bool IsVendorAddress(std::string_view address) const;

private:
    bool IsLocalDomain(const char* domain) const;

    const SpamCheckParts& parts;
};
