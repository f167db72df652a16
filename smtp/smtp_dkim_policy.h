// What the SMTP server's DKIM settings make of the verifier's result at the
// end of a message: the status word, action and reason that the message's
// meta values "dk", "dkaction" and "dkreason" take, whether the message is
// rejected, and the log line the result calls for. A pure function over
// the result, so that every code and policy is decided in one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CConfig;
class CXMLElement;

// The DKIM keys of the section "smtpserver"; each policy is 0 (accept),
// 1 (accept marked "block") or 2 (reject).
struct SMTPDKIMPolicy {
    enum Action : int32_t { kAccept = 0, kMarkBlock = 1, kReject = 2 };

    bool enabled = false;                      // domainkeyenable
    int32_t badSignature = kAccept;            // domainkeypolicybadsig: a bad key or signature
    int32_t noKey = kAccept;                   // domainkeypolicynokey
    int32_t revoked = kAccept;                 // domainkeypolicyrevoked
    int32_t syntax = kAccept;                  // domainkeypolicysyntax
    int32_t required = kAccept;                // domainkeypolicyrequired
    std::vector<std::string> requiredDomains;  // domainkeyrequiredomains
    bool debug = false;                        // domainkeydebug: rejected files kept in trash/
    int32_t maxSignatures = 0;                 // domainkeymaxsignatures: the most verified of a message

    // Reads the keys; with spamSection false (no spam blocker in the
    // descriptor) everything stays off.
    void Configure(CConfig& config, CXMLElement* root, bool spamSection);
};

struct SMTPDKIMDecision {
    std::string status = "error";  // "verified", "revoked", "syntax", "noresource", "badkey", ...
    std::string action = "none";   // "block" under a policy of 1
    std::string reason = "none";
    bool reject = false;           // a policy of 2
    const char* logLine = nullptr; // logged as an Error at level Debug when set
};

// The decision for the verifier's result: domain is the domain it reported
// (for the required-domain list, compared without case), resultText its
// text of the result (used for codes without a reason of their own), and
// details, when not empty, is appended to the reason as " [details]".
SMTPDKIMDecision DecideDKIM(const SMTPDKIMPolicy& policy, int result, const char* domain, const char* resultText,
                            const char* details);
