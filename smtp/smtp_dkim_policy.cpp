/*
 * Loads the DKIM settings into a policy object and turns a verifier result code into a decision by
 * one table. Configure resets the policy and reads the settings; DecideDKIM finds the rule for the
 * code, reads the policy field the rule points to and derives reason, action and rejection from
 * it. A code whose rule has no policy field may be logged but never blocks or rejects.
 */
#include "smtp/smtp_dkim_policy.h"

#include "smtp/dkim_verify.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/containers/sz_list.h"
#include "net/ip_pattern_list.h"

#include <memory>

#include <strings.h>

namespace {

// What one result code stands for: its status word, the reason it gives
// (always, or only under an acting policy), the policy that applies and
// the log line.
struct ResultRule {
    int result;
    const char* status;
    const char* reason;
    // When set, the reason stays "none" while the policy is accept.
    bool reasonOnlyUnderPolicy;
    // The setting that governs this code, or null when none can act on it; a pointer to member
    // keeps the table constant while the policy varies.
    int32_t SMTPDKIMPolicy::*policy;
    const char* logLine;
};

// A code may have only one row: the search in DecideDKIM does not stop at a match, so a later row
// would override an earlier one.
constexpr ResultRule kRules[] = {
    {0, "verified", "Signature verified", false, nullptr, nullptr},
    {5, "revoked", "Key revoked", true, &SMTPDKIMPolicy::revoked, nullptr},
    {6, "error", "Bad arguments", false, nullptr, "DKIM error bad arguments, accepted email"},
    {7, "syntax", "MIME syntax", true, &SMTPDKIMPolicy::syntax, nullptr},
    {8, "noresource", "DNS failure/no resource", false, nullptr,
     "DKIM error looking up required DNS records, accepted email"},
    {14, "noresource", "DNS failure/no resource", false, nullptr,
     "DKIM error looking up required DNS records, accepted email"},
    {-4, "noresource", "DNS failure/no resource", false, nullptr,
     "DKIM error looking up required DNS records, accepted email"},
    {9, "badkey", "Invalid key", true, &SMTPDKIMPolicy::badSignature, nullptr},
    {10, "nokey", "No public key", true, &SMTPDKIMPolicy::noKey, nullptr},
    {11, "error", "no signature", false, &SMTPDKIMPolicy::required, nullptr},
    {12, "failed", "Invalid signature", true, &SMTPDKIMPolicy::badSignature, nullptr},
    {-1, "error", "Unknown", false, nullptr, "DKIM error processing, accepted email"},
    {-3, "error", "none", false, nullptr, "DKIM Internal error, accepted email"},
};

constexpr char kRequiredNotFound[] = "Signature required by local configuration not found";

// Names match whole: a listed "example.com" does not cover "mail.example.com". A null or empty
// domain is never required.
bool IsRequiredDomain(const SMTPDKIMPolicy& policy, const char* domain)
{
    if (!domain || !*domain)
        return false;
    for (const std::string& required : policy.requiredDomains) {
        if (strcasecmp(required.c_str(), domain) == 0)
            return true;
    }
    return false;
}

// Anything read that is neither mark nor reject becomes accept, so the rules see only three
// values.
int32_t ReadPolicy(CConfig& config, CXMLElement* root, const CConfigKey& key)
{
    int32_t value = SMTPDKIMPolicy::kAccept;
    config.GetChoice(root, key, &value);
    return value == SMTPDKIMPolicy::kMarkBlock || value == SMTPDKIMPolicy::kReject ? value : SMTPDKIMPolicy::kAccept;
}

}  // namespace

// With badSignature at 2, code 12 gives status "failed", reason "Invalid signature" and a
// rejection; at 0 the status is the same, but the reason stays "none" and nothing is rejected.
SMTPDKIMDecision DecideDKIM(const SMTPDKIMPolicy& policy, int result, const char* domain, const char* resultText,
                            const char* details)
{
    SMTPDKIMDecision decision;
    const ResultRule* rule = nullptr;
    for (const ResultRule& candidate : kRules) {
        if (candidate.result == result)
            rule = &candidate;
    }
    // An unlisted code keeps the status "error" and the action "none" and cannot reject.
    if (!rule) {
        decision.reason = resultText ? resultText : "";
    } else {
        decision.status = rule->status;
        decision.logLine = rule->logLine;
        int32_t acting = SMTPDKIMPolicy::kAccept;
        // The required-signature policy holds only for the listed domains.
        if (rule->policy && (rule->policy != &SMTPDKIMPolicy::required || IsRequiredDomain(policy, domain)))
            acting = policy.*(rule->policy);
        if (!rule->reasonOnlyUnderPolicy || acting != SMTPDKIMPolicy::kAccept)
            decision.reason = rule->reason;
        // For code 11 the rule's own reason, "no signature", stands until the policy acts on a
        // listed domain; then this text replaces it.
        if (rule->policy == &SMTPDKIMPolicy::required && acting != SMTPDKIMPolicy::kAccept)
            decision.reason = kRequiredNotFound;
        if (acting == SMTPDKIMPolicy::kMarkBlock)
            decision.action = "block";
        // A rejection leaves the action at "none"; only marking changes it.
        decision.reject = acting == SMTPDKIMPolicy::kReject;
    }
    // The details join whatever reason stands, so "none" with details "x" reads "none [x]".
    if (details && *details)
        decision.reason += std::string(" [") + details + "]";
    return decision;
}

void SMTPDKIMPolicy::Configure(CConfig& config, CXMLElement* root, bool spamSection)
{
    *this = SMTPDKIMPolicy();
    // The reset above comes before both early returns, so turning the feature off leaves no policy
    // or required domain from an earlier call.
    if (!spamSection)
        return;
    int32_t on = 0;
    config.GetBool(root, ConfigKey("smtpserver:domainkeyenable"), &on);
    enabled = on != 0;
    if (!enabled)
        return;
    badSignature = ReadPolicy(config, root, ConfigKey("smtpserver:domainkeypolicybadsig"));
    noKey = ReadPolicy(config, root, ConfigKey("smtpserver:domainkeypolicynokey"));
    revoked = ReadPolicy(config, root, ConfigKey("smtpserver:domainkeypolicyrevoked"));
    syntax = ReadPolicy(config, root, ConfigKey("smtpserver:domainkeypolicysyntax"));
    required = ReadPolicy(config, root, ConfigKey("smtpserver:domainkeypolicyrequired"));
    CStr list;
    if (config.GetString(root, ConfigKey("smtpserver:domainkeyrequiredomains"), list) != -2 && list.length > 0) {
        std::unique_ptr<CSZList> domains(list.Tokenize(kIPListSeparators, 8, "", 0, 0, 0));
        for (int32_t i = 0; domains && i < domains->count; ++i) {
            if (const char* domain = domains->GetItem(i); domain && *domain)
                requiredDomains.emplace_back(domain);
        }
    }
    int32_t keep = 0;
    config.GetBool(root, ConfigKey("smtpserver:domainkeydebug"), &keep);
    debug = keep != 0;
    maxSignatures = CDKIMVerify::kDefaultMaxSignatures;
    config.GetInt(root, ConfigKey("smtpserver:domainkeymaxsignatures"), &maxSignatures);
    // Zero or a negative setting does not lift the limit but falls back to the default.
    if (maxSignatures <= 0)
        maxSignatures = CDKIMVerify::kDefaultMaxSignatures;
}
