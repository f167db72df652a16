// Settles whom a fetched message is for and who sent it, by the rules of
// its account: candidates from Delivered-To:, further header fields, To:,
// Cc:, Bcc: and Received: lines (catch-all accounts and "<localpart>"
// recipients), the account's recipient, sender and subject routes, domain
// and local-part rewriting, the local-address restriction, the default
// recipient, and the envelope sender. Each step is logged to the account's
// log. One router per message; main loop thread only.
#pragma once

#include <string>
#include <vector>

class CEmail;
class CLocalAddressTable;
class CLog;
class CPOP3Account;

class CPOP3MessageRouter {
public:
    // local may be null (no restriction then); log may be null.
    CPOP3MessageRouter(const CPOP3Account& account, CLog* log, const CLocalAddressTable* local);

    // Marks the message with the IMAP flags and date (null for POP3; a null
    // or empty one adds no field), then
    // replaces its envelope recipients as the account says and sets its
    // envelope sender. True when the message has a recipient afterwards.
    bool Route(CEmail& email, const char* flags, const char* date);

    // The envelope sender an account makes up when the message names none:
    // "POP3" + ("_" when the target holds '@', else "@") + target, every
    // '*' made '_'.
    static std::string GeneratedSender(const std::string& target);

    // The candidates found (after Route), in order.
    const std::vector<std::string>& Candidates() const { return candidates; }

private:
    bool DiscoveryApplies() const;
    void Discover(CEmail& email);
    void AddCandidate(const std::string& text, const std::string& kind);
    void AddFromHeaders(CEmail& email, const char* name, const char* kind);
    void AddHeaderFieldCandidates(CEmail& email);
    void AddRecipientText();
    void SettleRecipients(CEmail& email);
    bool ApplyRoutes(CEmail& email, const std::string& candidate);
    void Rewrite(CEmail& email, const std::string& candidate);
    void Restrict(CEmail& email);
    void SetSender(CEmail& email);

    const CPOP3Account& account;
    CLog* log;
    const CLocalAddressTable* local;
    std::vector<std::string> candidates;
};
