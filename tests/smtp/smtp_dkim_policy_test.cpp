// The DKIM decision at the end of a message: every result code under each
// policy, the required-domain list, the details appended, and the keys as
// read from a configuration (off without the spam blocker's section).
#include "smtp/smtp_dkim_policy.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

namespace {

// Holds DecideDKIM to a table of verification results, each with one policy action, and then
// SMTPDKIMPolicy::Configure to a small configuration text. AllAt gives the five action keys one
// shared value, so a table row needs a single number for its policy. After the table, one key is
// set apart from the others to show that a result obeys its own key. The second test makes no
// decision: it only looks at the fields Configure leaves behind.
SMTPDKIMPolicy AllAt(int32_t action)
{
    SMTPDKIMPolicy policy;
    policy.enabled = true;
    // An action key left out of this chain would keep its default, and the table would then test
    // it under the wrong policy.
    policy.badSignature = policy.noKey = policy.revoked = policy.syntax = policy.required = action;
    // Listed in lower case; the table's SIGNED.test row must match it all the same, so the
    // comparison ignores case.
    policy.requiredDomains = {"signed.test"};
    return policy;
}

TEST(SMTPDKIMPolicy, EveryResultUnderEachPolicy)
{
    // Policy 1 shows as action "block" with reject false, policy 2 as reject true with action
    // still "none". So 10 under 1 is marked "block", and 10 under 2 is refused.
    struct Case {
        int result;
        int32_t policy;
        const char* domain;
        const char* status;
        const char* action;
        const char* reason;
        bool reject;
        const char* log;
    };
    // Rows that expect a log line are those where the check itself could not be completed: such
    // mail is accepted unmarked, even where the row's policy is 2.
    const Case cases[] = {
        {0, 2, "x.test", "verified", "none", "Signature verified", false, nullptr},
        {5, 0, "x.test", "revoked", "none", "none", false, nullptr},
        {5, 1, "x.test", "revoked", "block", "Key revoked", false, nullptr},
        {5, 2, "x.test", "revoked", "none", "Key revoked", true, nullptr},
        {6, 2, "x.test", "error", "none", "Bad arguments", false, "DKIM error bad arguments, accepted email"},
        {7, 1, "x.test", "syntax", "block", "MIME syntax", false, nullptr},
        {7, 0, "x.test", "syntax", "none", "none", false, nullptr},
        {8, 2, "x.test", "noresource", "none", "DNS failure/no resource", false,
         "DKIM error looking up required DNS records, accepted email"},
        {14, 2, "x.test", "noresource", "none", "DNS failure/no resource", false,
         "DKIM error looking up required DNS records, accepted email"},
        {-4, 1, "x.test", "noresource", "none", "DNS failure/no resource", false,
         "DKIM error looking up required DNS records, accepted email"},
        {9, 1, "x.test", "badkey", "block", "Invalid key", false, nullptr},
        {10, 1, "x.test", "nokey", "block", "No public key", false, nullptr},
        {10, 2, "x.test", "nokey", "none", "No public key", true, nullptr},
        {12, 1, "x.test", "failed", "block", "Invalid signature", false, nullptr},
        {12, 0, "x.test", "failed", "none", "none", false, nullptr},
        // Unsigned mail is held to the policy only for the listed domains.
        {11, 2, "x.test", "error", "none", "no signature", false, nullptr},
        {11, 2, "SIGNED.test", "error", "none", "Signature required by local configuration not found", true, nullptr},
        {11, 1, "signed.test", "error", "block", "Signature required by local configuration not found", false,
         nullptr},
        {11, 0, "signed.test", "error", "none", "no signature", false, nullptr},
        {-1, 2, "x.test", "error", "none", "Unknown", false, "DKIM error processing, accepted email"},
        {-3, 2, "x.test", "error", "none", "none", false, "DKIM Internal error, accepted email"},
        {3, 2, "x.test", "error", "none", "Neutral", false, nullptr},
    };
    for (const Case& c : cases) {
        // The text "Neutral" may come back as the reason only for result 3; the other rows keep
        // their own reasons although they get it too. The empty last argument adds no brackets.
        const SMTPDKIMDecision decision = DecideDKIM(AllAt(c.policy), c.result, c.domain, "Neutral", "");
        const std::string name = std::to_string(c.result) + " under " + std::to_string(c.policy);
        EXPECT_EQ(decision.status, c.status) << name;
        EXPECT_EQ(decision.action, c.action) << name;
        EXPECT_EQ(decision.reason, c.reason) << name;
        EXPECT_EQ(decision.reject, c.reject) << name;
        // Compares as C strings and takes two null pointers as equal, so a row with nullptr
        // demands that no log line is given.
        EXPECT_STREQ(decision.logLine, c.log) << name;
    }
    // Each policy key acts for its own results only.
    SMTPDKIMPolicy onlyNoKey = AllAt(0);
    // With the rest at 0, result 12 is let through while result 10 is rejected.
    onlyNoKey.noKey = 2;
    EXPECT_FALSE(DecideDKIM(onlyNoKey, 12, "x.test", "", "").reject);
    EXPECT_TRUE(DecideDKIM(onlyNoKey, 10, "x.test", "", "").reject);
    // Details that aren't empty follow the reason after a space, in square brackets.
    EXPECT_EQ(DecideDKIM(AllAt(1), 12, "x.test", "", "#1: bad").reason, "Invalid signature [#1: bad]");
}

TEST(SMTPDKIMPolicy, KeysAreReadOnlyWithTheSpamBlocker)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CConfig config;
    // DomainKeyPolicyRevoked isn't set, so revoked must come out as kAccept. The domain list mixes
    // a comma with a space and a bar, and must still give three names without blanks.
    config.LoadText("[SMTPServer]\nDomainKeyEnable=1\nDomainKeyPolicyBadSig=Reject\nDomainKeyPolicyNoKey=Mark\n"
                    "DomainKeyRequireDomains=a.test, b.test|c.test\nDomainKeyPolicyRequired=Mark\nDomainKeyDebug=1\n");
    SMTPDKIMPolicy policy;
    policy.Configure(config, descriptor.root, true);
    EXPECT_TRUE(policy.enabled);
    EXPECT_EQ(policy.badSignature, SMTPDKIMPolicy::kReject);
    EXPECT_EQ(policy.noKey, SMTPDKIMPolicy::kMarkBlock);
    EXPECT_EQ(policy.revoked, SMTPDKIMPolicy::kAccept);
    EXPECT_EQ(policy.required, SMTPDKIMPolicy::kMarkBlock);
    EXPECT_EQ(policy.requiredDomains, (std::vector<std::string>{"a.test", "b.test", "c.test"}));
    EXPECT_TRUE(policy.debug);

    // The same object is configured again from the same text, so this call must also undo what the
    // first one stored: badSignature goes from kReject back to kAccept.
    policy.Configure(config, descriptor.root, false);
    EXPECT_FALSE(policy.enabled);
    EXPECT_EQ(policy.badSignature, SMTPDKIMPolicy::kAccept);
}

}  // namespace
