// The per-message spam check in an e-mail processor over real stores: which
// messages are checked, the size limit, the allowed senders only with an
// authenticated domain, the split of a message whose recipients are treated
// differently, the disposition of each verdict with its counters, and the
// spam log line read by python3's csv module.
#include "foundation/codecs/compressed_str.h"
#include "message/store_email.h"
#include "net/ip_location.h"
#include "spam/learning/pattern_match_retrain_thread.h"
#include "spam/spam_blocker.h"
#include "spam/spam_entry_check.h"
#include "spam/spam_header_writer.h"
#include "spam/spam_log_line.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/message_check_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>
#include <strings.h>

namespace {

// A hive that takes feedback whose subject says "attached", as two messages.
class CFeedbackHive : public CRecordingHive {
public:
    // A return of 0 means the feedback was taken and 1 that it was not. The 2 added to the counter
    // is what the honeypot test later looks for in the HoneyEmail counter and in the "added 2
    // attached emails" log line. A message without a subject is refused before strstr would read a
    // null pointer.
    int32_t TeachAttached(CEmail& feedback, bool, time_t, int32_t* counter) override
    {
        const char* subject = feedback.subjectField.Get();
        if (!subject || !std::strstr(subject, "attached"))
            return 1;
        *counter += 2;
        return 0;
    }
};

// The fixture's makers take a plain function, so the double is made here and the argument is left
// unused.
std::unique_ptr<CSpamHive> MakeFeedbackHive(const char*)
{
    return std::make_unique<CFeedbackHive>();
}

// These settings turn "was it checked" into something the Queue store shows. A checked message
// whose From differs from its envelope sender is blocked and, with no Store action, is gone; an
// unchecked one is delivered.
constexpr const char* kBlockMismatch = "SenderFromMatch=Block\nSpamAction=Log,Mark,Block,Delete\n";

TEST_F(MessageCheckTest, OnlyInboundUndirectedAndUntrustedMailIsChecked)
{
    Start(kBlockMismatch);
    // Mail from an outside sender to a local recipient is checked, and mail from a local sender to
    // an outside one is not, whatever its trust value. The value "untrusted" brings in internal
    // and relayed mail, and it is compared with its case, so "Untrusted" changes nothing.
    struct Case {
        const char* tag;
        const char* sender;
        const char* recipient;
        const char* trust;
        bool checked;
    } cases[] = {
        {"inbound", "x@outside.example", "u@local.org", "", true},
        {"outbound", "x@local.org", "u@outside.example", "", false},
        {"outbounduntrusted", "x@local.org", "u@outside.example", "untrusted", false},
        {"internal", "x@local.org", "u@other.local", "", false},
        {"internaluntrusted", "x@local.org", "u@other.local", "untrusted", true},
        {"relayed", "x@outside.example", "u@far.example", "", false},
        {"relayeduntrusted", "x@outside.example", "u@far.example", "untrusted", true},
        {"trustword", "x@outside.example", "u@far.example", "Untrusted", false},
    };
    for (const Case& c : cases) {
        // The From address matches none of the senders, so every checked case earns the block
        // verdict and the outcome depends on the check alone.
        CheckInput input{c.tag, c.sender, "Someone <someone@elsewhere.example>", {c.recipient}, {}};
        if (*c.trust)
            input.meta["trust"] = c.trust;
        Put(input);
    }
    flow.Run();
    for (const Case& c : cases)
        EXPECT_EQ(Queued(c.tag).size(), c.checked ? 0u : 1u) << c.tag;
}

TEST_F(MessageCheckTest, AMessageOfTheSizeLimitIsNotCheckedOneByteLessIs)
{
    // MaxSize counts units of 1024 bytes and the limit itself is already too large: with
    // MaxSize=1, a message of 1024 bytes passes unchecked and one of 1023 is checked and blocked.
    // Put pads the body to reach these exact sizes.
    Start(std::string(kBlockMismatch) + "MaxSize=1\n");
    const CheckInput limit{"limit", "x@outside.example", "y@elsewhere.example", {"u@local.org"}, {}};
    const CheckInput below{"below", "x@outside.example", "y@elsewhere.example", {"u@local.org"}, {}};
    Put(limit, 1024);
    Put(below, 1023);
    flow.Run();
    EXPECT_EQ(Queued("limit").size(), 1u);
    EXPECT_TRUE(Logged("didn't check 'about limit' (limit) as it is over the maximum size"));
    EXPECT_EQ(Queued("below").size(), 0u);
}

TEST_F(MessageCheckTest, EarlyDecisionsEndTheCheckOrLeaveItToTheVerdict)
{
    // A From address other than the envelope sender marks a message that is
    // checked and not allowed; an early allow leaves it unmarked.
    const std::string marking = "SenderFromMatch=Mark\nSpamAction=Mark\n";
    const std::string challenge = "ChallengeEnable=1\nChallengeSender=verify@local.org\nChallengeSenderDelete=1\n";
    // Gone means no delivery at all, marked means delivered with the subject mark, and allowed
    // means delivered without it. As all the cases have a From that differs from the envelope
    // sender as written, a missing mark shows that an early decision or the unwrapping of the
    // sender took effect.
    enum Outcome { kGone, kMarked, kAllowed };
    struct Case {
        std::string settings;
        CheckInput input;
        Outcome outcome;
        const char* logged;  // part of a line of the blocker's log, or null
    } cases[] = {
        {challenge, {"challengeonly", "x@outside.example", "y@outside.example", {"verify@local.org"}}, kGone,
         "Deleting email 'about challengeonly' <challengeonly> as it was sent to the challenge sender address "
         "<verify@local.org> only and deletion is enabled"},
        {challenge, {"challengeandother", "x@outside.example", "y@outside.example", {"verify@local.org", "u@local.org"}},
         kMarked, nullptr},
        {"", {"batv", "prvs=0123456789=friend@partner.example", "friend@partner.example", {"u@local.org"}}, kAllowed,
         nullptr},
        // An SRS form unwrapped is still another address; one left wrapped
        // in SRS after its BATV wrapper is not compared.
        {"", {"srs", "SRS0=HHH=TT=partner.example=friend@forwarder.example", "friend@partner.example", {"u@local.org"}},
         kMarked, nullptr},
        {"",
         {"batvsrs", "prvs=0123456789=SRS0=HHH=TT=partner.example=friend@forwarder.example", "friend@partner.example",
          {"u@local.org"}},
         kAllowed, nullptr},
        {"", {"bulk", "bounce-7@sendgrid.net", "friend@partner.example", {"u@local.org"}}, kAllowed, nullptr},
        {"", {"mismatch", "news@partner.example", "friend@partner.example", {"u@local.org"}}, kMarked, nullptr},
        {"AlwaysAllowedIP=192.0.2.*\n",
         {"alwaysip", "news@partner.example", "friend@partner.example", {"u@local.org"}, {}, "192.0.2.7"}, kAllowed,
         "because IP 192.0.2.7 matches Always Allowed IP 192.0.2.*"},
        {"AlwaysAllowedIP=192.0.2.*\n",
         {"otherip", "news@partner.example", "friend@partner.example", {"u@local.org"}, {}, "198.51.100.1"}, kMarked,
         nullptr},
        {"RelayAllowIPs=1\n[SMTPServer]\nAllowedRelayIP=192.0.2.8\n",
         {"relayip", "news@partner.example", "friend@partner.example", {"u@local.org"}, {}, "192.0.2.8"}, kAllowed,
         "because IP 192.0.2.8 matches Relay Allowed IP 192.0.2.8"},
        {"OnlyCheckRecipients=boss@local.org\n",
         {"onlynone", "news@partner.example", "friend@partner.example", {"u@local.org"}}, kAllowed,
         "because no recipients are on the only check recipients list"},
        {"OnlyCheckRecipients=u@local.org\n",
         {"onlyhit", "news@partner.example", "friend@partner.example", {"u@local.org"}}, kMarked, nullptr},
        {"IgnoreRecipients=*@local.org\n",
         {"ignoreall", "news@partner.example", "friend@partner.example", {"u@local.org", "v@local.org"}}, kAllowed,
         "because all recipients are on the don't check recipients list"},
        // The allowed envelope sender, with an SPF pass for its domain,
        // allows in the second pass what the From address did not.
        {"AllowedFrom=news@partner.example\n",
         {"secondpass", "news@partner.example", "friend@partner.example", {"u@local.org"}, {{"spf", "Pass"}}}, kAllowed,
         "because news@partner.example matches allowed sender news@partner.example"},
    };
    Start("");
    // Cases that share settings are put in together and handled by one run of the flow, which
    // saves a reconfiguration for each. The map orders the groups by their settings text, not by
    // the table, so no case may depend on one above it. The stored pointers stay good because the
    // array doesn't change.
    std::map<std::string, std::vector<const Case*>> bySettings;
    for (const Case& c : cases)
        bySettings[c.settings].push_back(&c);
    for (const auto& [settings, group] : bySettings) {
        Reconfigure(marking + settings);
        for (const Case* c : group)
            Put(c->input);
        flow.Run();
        for (const Case* c : group) {
            const std::string& tag = c->input.tag;
            if (c->outcome == kGone)
                EXPECT_EQ(Queued(tag).size(), 0u) << tag;
            else
                EXPECT_TRUE(IsDeliveredMarked(tag, c->outcome == kMarked)) << tag;
            // Logged looks through all lines the blocker holds, including those of earlier groups,
            // so an expected text has to be particular to its case.
            if (c->logged)
                EXPECT_TRUE(Logged(c->logged)) << tag;
        }
    }
}

TEST_F(MessageCheckTest, OneUncheckedRecipientOfTwoGoesIntoACopyThatIsAllowed)
{
    Start("SenderFromMatch=Mark\nSpamAction=Mark\nIgnoreRecipients=boss@local.org\n");
    Put({"ignoresome", "news@partner.example", "friend@partner.example", {"u@local.org", "boss@local.org"}});
    flow.Run();
    const std::vector<QueuedEmail> queued = Queued("ignoresome");
    ASSERT_EQ(queued.size(), 2u);
    for (const QueuedEmail& email : queued) {
        ASSERT_EQ(email.recipients.size(), 1u);
        // The order of the queue is not relied on. The recipient tells which half this is, and the
        // copy's name is the original's with "white" added.
        const bool copy = email.recipients[0] == "boss@local.org";
        EXPECT_EQ(email.name, copy ? "ignoresomewhite" : "ignoresome");
        EXPECT_EQ(email.raw.find("Potential SPAM:") == std::string::npos, copy) << email.raw;
    }
}

// A location table file whose ranges are 192.0.2.0/24 in Great Britain and
// 203.0.113.0/24 in a slot with no location record.
std::string LocationTableFile()
{
    // The table starts as text, with one location record for GB and then the line that opens the
    // ranges. What follows is binary: three 32-bit numbers for each range, first address, last
    // address and slot.
    std::string text = "Locations\nGB,United Kingdom,54.0,-2.0\nIPRanges\n";
    auto add = [&text](uint32_t value) {
        // Numbers are written low byte first, whatever the byte order of the machine that runs the
        // test.
        for (int shift = 0; shift < 32; shift += 8)
            text += static_cast<char>((value >> shift) & 0xFF);
    };
    // A slot is the two-letter code read as a number in base 26. GB gives 6 * 26 + 1 = 157 and ZZ
    // gives 25 * 26 + 25 = 675, and no record was written for the latter.
    const uint32_t slotGB = ('G' - 'A') * 26 + ('B' - 'A');
    const uint32_t slotZZ = ('Z' - 'A') * 26 + ('Z' - 'A');
    for (const uint32_t value : {3221225984u, 3221226239u, slotGB, 3405803776u, 3405804031u, slotZZ})
        add(value);
    CCompressedStr packed;
    packed.Set(static_cast<int32_t>(text.size()), text.data());
    // An empty string tells the caller that packing failed. On success the version line goes in
    // front uncompressed, and the packed bytes are taken by length since they may contain zeros.
    if (packed.Compress(1, -1, 0, nullptr) != 0)
        return {};
    return "Version01.00\n" + std::string(packed.data, static_cast<size_t>(packed.length));
}

TEST_F(MessageCheckTest, MailNotReceivedBySMTPGetsTheCountryOfItsReceivedHeader)
{
    TempFolder tables;
    const std::string file = LocationTableFile();
    ASSERT_FALSE(file.empty());
    tables.Write("ranges.dat", file);
    CIPLocation located;
    ASSERT_EQ(located.Load(tables.Path("ranges.dat").c_str()), kLocatorOk);
    Start("");
    blocker->SetIPLocator(&located);
    // The address stands in square brackets after the host name, which is where the country lookup
    // of these cases gets it from.
    auto received = [](const char* ip) {
        return std::string("Received: from relay.example ([") + ip + "]) by mx.local.org; Tue, 3 Jun 2008 11:22:33 +0000\r\n";
    };
    struct Case {
        CheckInput input;
        const char* code;
    } cases[] = {
        {{"popknown", "x@outside.example", "x@outside.example", {"u@local.org"}, {{"src", "pop3"}}, "", received("192.0.2.7")},
         "gb"},
        {{"popunknown", "x@outside.example", "x@outside.example", {"u@local.org"}, {{"src", "pop3"}}, "",
          received("198.51.100.1")},
         "uu"},
        {{"popnone", "x@outside.example", "x@outside.example", {"u@local.org"}, {{"src", "pop3"}}}, "uu"},
        // A range whose location has no record.
        {{"popnocode", "x@outside.example", "x@outside.example", {"u@local.org"}, {{"src", "pop3"}}, "",
          received("203.0.113.9")},
         "aa"},
        {{"smtp", "x@outside.example", "x@outside.example", {"u@local.org"}, {{"src", "smtp"}}, "", received("192.0.2.7")},
         "<none>"},
        {{"nosource", "x@outside.example", "x@outside.example", {"u@local.org"}, {}, "", received("192.0.2.7")}, "<none>"},
    };
    for (const Case& c : cases)
        Put(c.input);
    flow.Run();
    for (const Case& c : cases)
        EXPECT_EQ(QueuedMeta(c.input.tag, "ipcode"), c.code) << c.input.tag;
}

TEST_F(MessageCheckTest, AnAllowedSenderCountsOnlyWithItsDomainAuthenticated)
{
    // The mismatch of From and envelope sender marks the message unless the
    // sender is allowed.
    const std::string marking = "SenderFromMatch=Mark\nSpamAction=Mark\n";
    Start(marking + "AllowedFrom=friend@partner.example\nDisallowedFrom=*@partner.example\n");
    // An allowed sender needs either an SPF value of "Pass" or a verified signature whose dkdomain
    // is the sender's own domain. A neutral SPF result, a failed signature and a signature by
    // another domain all leave the message marked.
    struct Case {
        const char* tag;
        std::map<std::string, std::string> meta;
        bool allowed;
    } cases[] = {
        {"unauthenticated", {}, false},
        {"spfpass", {{"spf", "Pass"}}, true},
        {"spfneutral", {{"spf", "Neutral"}}, false},
        {"dkimverified", {{"dk", "verified"}, {"dkdomain", "partner.example"}}, true},
        {"dkimother", {{"dk", "verified"}, {"dkdomain", "other.example"}}, false},
        {"dkimfailed", {{"dk", "failed"}, {"dkdomain", "partner.example"}}, false},
    };
    for (const Case& c : cases)
        Put({c.tag, "news@partner.example", "Friend <friend@partner.example>", {"u@local.org"}, c.meta});
    flow.Run();
    for (const Case& c : cases)
        EXPECT_TRUE(IsDeliveredMarked(c.tag, !c.allowed)) << c.tag;
    EXPECT_TRUE(Logged("did not allow 'about unauthenticated' (unauthenticated) by sender friend@partner.example"));

    // The domain authenticated is the address's own, after its first '@':
    // partner.example's signature does not vouch for an allowed sender in
    // the domain "evil.example@partner.example".
    Reconfigure(marking + "AllowedFrom=*@partner.example\n");
    CStoreEmail signedByPartner;
    AttachRaw(signedByPartner, "From: friend@partner.example\r\n\r\nx\r\n");
    signedByPartner.SetMeta("dk", "verified");
    signedByPartner.SetMeta("dkdomain", "partner.example");
    bool automatic = false;
    int index = -1;
    EXPECT_EQ(CSpamEntryCheck(blocker->GetCheckParts())
                  .CheckAutoWhitelist(signedByPartner, "friend@partner.example", automatic, index),
              1);
    EXPECT_EQ(CSpamEntryCheck(blocker->GetCheckParts())
                  .CheckAutoWhitelist(signedByPartner, "friend@evil.example@partner.example", automatic, index),
              0);
    EXPECT_TRUE(Logged("by sender friend@evil.example@partner.example: its domain was not authenticated"));

    // The older rule, when asked for, allows by the From address alone.
    Reconfigure(marking + "AllowedFrom=friend@partner.example\nAllowUnauthenticated=1\n");
    // The message has no SPF or signature value and its From differs from its envelope sender, so
    // it would be marked if the setting did not allow it.
    Put({"oldrule", "news@partner.example", "friend@partner.example", {"u@local.org"}, {}});
    flow.Run();
    EXPECT_TRUE(IsDeliveredMarked("oldrule", false));
}

TEST_F(MessageCheckTest, ARouteOutToTheSenderPutsItOnTheAutomaticWhitelist)
{
    // The user has to exist before Start, which hands the database to the blocker. The listed
    // pattern matches no sender used here, so an allow cannot come from this whitelist.
    ASSERT_TRUE(AddUserListing("ann", 1, "nobody@nowhere.example"));
    ASSERT_EQ(users->Routes().AddRoute(false, "ann@local.org", "friend@partner.example", 1, 257), 0);
    Start("SenderFromMatch=Mark\nSpamAction=Mark\nAutoAllowedFrom=1\nSpamHeaderReason=X-Spam-Reason\n"
          "SpamHeaderReasonValue=<reason>\n");
    // An SPF pass for partner.example: the sender's domain is authenticated.
    const std::map<std::string, std::string> pass = {{"spf", "Pass"}};
    // From and envelope sender agree here, so the message would arrive unmarked even without the
    // whitelist. The reason header checked further down is what proves that the automatic
    // whitelist allowed it.
    Put({"routed", "friend@partner.example", "Friend <friend@partner.example>", {"ann@local.org"}, pass,
         "", "Cc: other@third.example\r\n"});
    // The SPF pass is the same, but neither the sender nor the From address has a route, so the
    // mismatch between them marks the message.
    Put({"unrouted", "stranger@partner.example", "Other <other@partner.example>", {"ann@local.org"}, pass});
    flow.Run();
    EXPECT_TRUE(IsDeliveredMarked("routed", false));
    const std::vector<QueuedEmail> routed = Queued("routed");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_NE(routed[0].raw.find("X-Spam-Reason: friend@partner.example is on the automatic whitelist"),
              std::string::npos)
        << routed[0].raw;
    EXPECT_TRUE(IsDeliveredMarked("unrouted", true));
    // The allowed sender's own routes are counted: its mail to the outside
    // Cc address is allowed later.
    EXPECT_TRUE(users->Routes().HasRoute(nullptr, "other@third.example"));
    EXPECT_FALSE(users->Routes().HasRoute(nullptr, "stranger@partner.example"));
}

TEST_F(MessageCheckTest, TheMorePreciseSenderEntryWins)
{
    // An exact address beats a pattern, whichever list it is on. When both entries are equally
    // exact the blocking one wins, so the same text on both lists gives 0, and with two empty
    // lists the result is 0 as well.
    struct Case {
        const char* allowed;
        const char* blocked;
        int result;
    } cases[] = {
        {"friend@partner.example", "*@partner.example", 1},
        {"*@partner.example", "*@partner.example", 0},
        {"*@partner.example", "friend@partner.example", 0},
        {"friend@partner.example", "friend@partner.example", 0},
        {"*@partner.example", "", 1},
        {"", "", 0},
    };
    Start("");
    for (const Case& c : cases) {
        // Authentication is switched off as a condition, because the test message has neither an
        // SPF nor a signature value and no row could give 1 otherwise.
        Reconfigure(std::string("AllowUnauthenticated=1\nPurgeAllowedSenders=0\nAllowedFrom=") + c.allowed +
                    "\nDisallowedFrom=" + c.blocked + "\n");
        CStoreEmail email;
        AttachRaw(email, "From: friend@partner.example\r\n\r\nx\r\n");
        // Both outputs start with values that no row expects, so the checks below fail if the call
        // leaves either of them untouched.
        bool automatic = true;
        int index = 7;
        EXPECT_EQ(CSpamEntryCheck(blocker->GetCheckParts())
                      .CheckAutoWhitelist(email, "friend@partner.example", automatic, index),
                  c.result)
            << c.allowed << " / " << c.blocked;
        EXPECT_FALSE(automatic);
        // The index is that of the matching allowed entry, 0 for the first. It is set even when
        // the blocking entry wins and the result is 0, so a caller must not take an index of 0 or
        // more to mean allowed.
        EXPECT_EQ(index, *c.allowed ? 0 : -1) << c.allowed;
    }
    // A local sender on the allowed list may be forged: not honoured.
    Reconfigure("AllowUnauthenticated=1\nAllowedFrom=*@local.org\n");
    CStoreEmail email;
    AttachRaw(email, "From: boss@local.org\r\n\r\nx\r\n");
    bool automatic = false;
    int index = -1;
    // AllowUnauthenticated is on, so the refusal comes from the sender's domain being a local one
    // and not from missing authentication.
    EXPECT_EQ(CSpamEntryCheck(blocker->GetCheckParts()).CheckAutoWhitelist(email, "boss@local.org", automatic, index),
              0);
    EXPECT_TRUE(Logged("Not whitelisting 'boss@local.org' with allowed sender entry '*@local.org' as sender is "
                                "on internal domain 'local.org'. Sender may be spoofed"));
}

TEST_F(MessageCheckTest, OneWhitelistedRecipientOfTwoIsSplitIntoACopy)
{
    // Kind 1 is the user's whitelist. It allows for ann alone, so the message to ann and bob has
    // to be split, and no SPF or signature value is needed for this list.
    ASSERT_TRUE(AddUserListing("ann", 1, "*@partner.example"));
    Start("SpamHeaderReason=X-Spam-Reason\nSpamHeaderReasonValue=<reason>\n");
    Put({"split", "news@partner.example", "news@partner.example", {"ann@local.org", "bob@local.org"}, {}});
    flow.Run();
    const std::vector<QueuedEmail> queued = Queued("split");
    ASSERT_EQ(queued.size(), 2u);
    for (const QueuedEmail& email : queued) {
        ASSERT_EQ(email.recipients.size(), 1u);
        const bool copy = email.recipients[0] == "ann@local.org";
        EXPECT_EQ(email.name, copy ? "splitwhite" : "split");
        // The original keeps its Message-ID and the copy must not carry the same one. The reason
        // header goes into the copy, since the whitelist entry belongs to its recipient; nothing
        // was found about the original, so it has none.
        EXPECT_EQ(email.raw.find("Message-ID: <split@origin.example>") != std::string::npos, !copy) << email.raw;
        EXPECT_EQ(email.raw.find("X-Spam-Reason: sender 'news@partner.example' <news@partner.example> matched "
                                 "'*@partner.example' on the whitelist of user ann <ann@local.org>") != std::string::npos,
                  copy)
            << email.raw;
        if (!copy)
            EXPECT_EQ(email.raw.find("X-Spam-Reason"), std::string::npos);
    }
}

TEST_F(MessageCheckTest, EachVerdictEndsWhereItsSettingsSay)
{
    // A verdict falls to the strongest action that is enabled: Delete becomes Block where Block is
    // on, or Mark where only that is left. With Store alone, a Block verdict has nothing to fall
    // to and the message is delivered as it came. The order of the rows matters, because
    // "blockgone" must run before the quarantine is first asked for and "deleteoff" after it was
    // used.
    struct Case {
        const char* tag;
        const char* settings;
        bool delivered;
        bool markedSubject;
        const char* quarantined;  // the "spamblocker" meta value, or null
        int junk, junkMarked, junkDeleted;  // what the counters gain
    } cases[] = {
        {"markonly", "SenderFromMatch=Mark\nSpamAction=Mark\n", true, true, nullptr, 1, 1, 0},
        // Before the first configuration that asks for the quarantine.
        {"blockgone", "SenderFromMatch=Block\nSpamAction=Mark,Block\n", false, false, nullptr, 1, 0, 0},
        {"markkept", "SenderFromMatch=Mark\nSpamAction=Store,Mark\nStoreMarked=1\n", true, true, "marked", 1, 1, 0},
        {"marknotkept", "SenderFromMatch=Mark\nSpamAction=Store,Mark\n", true, true, nullptr, 1, 1, 0},
        {"blockkept", "SenderFromMatch=Block\nSpamAction=Store,Mark,Block\n", false, false, "blocked", 1, 0, 0},
        {"deletekept", "SenderFromMatch=Delete\nSpamAction=Store,Mark,Block,Delete\n", false, false, "deleted", 1, 0, 1},
        {"deletetomark", "SenderFromMatch=Delete\nSpamAction=Mark\n", true, true, nullptr, 1, 1, 0},
        {"deletetoblock", "SenderFromMatch=Delete\nSpamAction=Store,Block\n", false, false, "blocked", 1, 0, 0},
        {"blockoff", "SenderFromMatch=Block\nSpamAction=Store\n", true, false, nullptr, 0, 0, 0},
        {"clean", "SenderFromMatchDomain=Block\nSpamAction=Store,Mark,Block,Delete\n", true, false, nullptr, 0, 0, 0},
        // Storing switched off after the quarantine was used: a deleted
        // verdict is not filed in it any more.
        {"deleteoff", "SenderFromMatch=Delete\nSpamAction=Mark,Block,Delete\n", false, false, nullptr, 1, 0, 1},
    };
    Start("");
    for (const Case& c : cases) {
        Reconfigure(std::string("SpamHeader=X-Spam\nSpamHeaderValue=<action>\n") + c.settings);
        // The counters are running totals over all rows, so what a message adds is the difference
        // from the values before it. They follow the action applied: "deletekept" adds to
        // EmailJunkDeleted, while "deletetoblock" does not.
        const int64_t before[] = {Counter("EmailSPAMProcessed"), Counter("EmailJunk"), Counter("EmailJunkMarked"),
                                  Counter("EmailJunkDeleted")};
        // From and envelope sender differ, in the same domain.
        Put({c.tag, "x@outside.example", "y@outside.example", {"u@local.org"}, {}});
        flow.Run();
        EXPECT_EQ(Counter("EmailSPAMProcessed") - before[0], 1) << c.tag;
        EXPECT_EQ(Counter("EmailJunk") - before[1], c.junk) << c.tag;
        EXPECT_EQ(Counter("EmailJunkMarked") - before[2], c.junkMarked) << c.tag;
        EXPECT_EQ(Counter("EmailJunkDeleted") - before[3], c.junkDeleted) << c.tag;
        const std::vector<QueuedEmail> queued = Queued(c.tag);
        ASSERT_EQ(queued.size(), c.delivered ? 1u : 0u) << c.tag;
        if (c.delivered)
            EXPECT_TRUE(IsDeliveredMarked(c.tag, c.markedSubject)) << c.tag;
        // The quarantine is looked at twice, through the blocker's store and as files on disk. The
        // second look would also find a file left behind when the blocker holds no store.
        const std::vector<std::string> kept = InQuarantine(c.tag);
        EXPECT_EQ(kept, c.quarantined ? std::vector<std::string>{c.quarantined} : std::vector<std::string>{}) << c.tag;
        EXPECT_EQ(JunkFilesAbout(c.tag), c.quarantined ? 1 : 0) << c.tag;
    }
}

// Verdict headers that a message arrives with (any case, any number) are
// removed before the blocker writes its own, whatever it writes for the
// message, and also under a configured name it writes no value for (the
// extra score header without a template): python3's email package finds
// the blocker's verdict alone.
TEST_F(MessageCheckTest, AVerdictTheMessageArrivedWithIsRemoved)
{
    // X-Spam comes twice in different case and X-Spam-Level has an empty value, so removal must
    // ignore case, take repeats and not depend on a value. X-Spam-Scorecard merely begins like a
    // verdict header and has to survive.
    const std::string forged = "X-Spam: clean\r\nx-spam-reason: trusted sender\r\nX-Spam-Score: 0\r\n"
                               "X-SPAM: clean\r\nX-Spam-Level: \r\nX-Spam-Scorecard: kept\r\n";
    // The forged headers must go in four situations: a mark verdict, a clean result, an allowed
    // sender and outbound mail that is not checked. A score of -1 is written for the first two,
    // while the allowed and the outbound message get no score header at all.
    struct Case {
        const char* tag;
        const char* settings;
        const char* sender;  // From is y@outside.example
        const char* recipient;
        // The verdict headers delivered, in the order of the names below;
        // "" for none.
        std::vector<std::string> verdict;
    } const cases[] = {
        {"forgedmarked", "SenderFromMatch=Mark\n", "x@outside.example", "u@local.org",
         {"marked", "MIME From 'y@outside.example' does not match SMTP Sender address 'x@outside.example'", "-1", ""}},
        {"forgedclean", "", "y@outside.example", "u@local.org", {"", "", "-1", ""}},
        {"forgedallowed", "AllowedFrom=y@outside.example\nAllowUnauthenticated=1\n",
         "y@outside.example", "u@local.org", {"", "matched allowed sender 'y@outside.example'", "", ""}},
        {"forgedoutbound", "", "y@local.org", "u@outside.example", {"", "", "", ""}},
    };
    const char* const names[] = {"X-Spam", "X-Spam-Reason", "X-Spam-Score", "X-Spam-Level"};
    Start("");
    for (const Case& c : cases) {
        // All four header names are configured, but X-Spam-Level gets no value template. The
        // blocker therefore writes nothing under that name and has to remove the one that arrived.
        Reconfigure(std::string("SpamAction=Mark\nSpamHeader=X-Spam\nSpamHeaderValue=<action>\n"
                                "SpamHeaderReason=X-Spam-Reason\nSpamHeaderReasonValue=<reason>\n"
                                "SpamHeaderScore=X-Spam-Score\nSpamHeaderScoreValue=<score>\n"
                                "SpamHeaderScoreExt=X-Spam-Level\n") +
                    c.settings);
        Put({c.tag, c.sender, "y@outside.example", {c.recipient}, {}, "", forged});
        flow.Run();
        const std::vector<QueuedEmail> queued = Queued(c.tag);
        ASSERT_EQ(queued.size(), 1u) << c.tag;
        const std::vector<PythonRead> read = flow.ReadWithPython({queued[0].raw});
        ASSERT_EQ(read.size(), 1u) << c.tag;
        for (size_t i = 0; i < std::size(names); ++i) {
            // All values under the name are collected, not the first alone, so a forged header
            // left beside the real one makes the comparison fail. The name is compared without
            // case because the forged ones differ in it.
            std::vector<std::string> values;
            for (const auto& [name, value] : read[0].headers)
                if (strcasecmp(name.c_str(), names[i]) == 0)
                    values.push_back(value);
            EXPECT_EQ(values, c.verdict[i].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.verdict[i]})
                << c.tag << " " << names[i] << "\n" << queued[0].raw;
        }
        EXPECT_EQ(read[0].Header("X-Spam-Scorecard"), "kept") << c.tag;
    }
}

TEST_F(MessageCheckTest, HoneypotFeedbackTeachesTheHiveAndIsKeptOrDeleted)
{
    // The maker has to be in place before Start, which creates the blocker that uses it.
    makers.hive = MakeFeedbackHive;
    Start("");
    // The tag ends up in the subject, and the word "attached" there is what makes CFeedbackHive
    // accept the feedback. A kept value of "" means a message filed without a verdict, whereas an
    // empty list means nothing was filed. The untrusted case gains 1 and not 2, which shows that
    // it did not go through TeachAttached.
    struct Case {
        const char* tag;
        const char* action;
        const char* sender;
        const char* trust;
        std::vector<std::string> kept;  // the quarantine's "spamblocker" values
        int64_t taught;
        const char* logged;
    } cases[] = {
        {"feedback attached", "Block", "x@local.org", "", {""}, 2,
         "Honeypot feedback email from <x@local.org> to <trap@local.org> detected, added 2 attached emails from "
         "'about feedback attached'"},
        {"deleted attached", "Delete", "x@local.org", "", {}, 2, nullptr},
        {"plain", "Block", "x@local.org", "", {""}, 0,
         "Honeypot feedback email from <x@local.org> to <trap@local.org> detected, but email not correctly attached"},
        // Untrusted internal mail is no feedback: it is checked, and the hive
        // learns it as mail to a honeypot address, which blocks it.
        {"untrusted attached", "Block", "x@local.org", "untrusted", {"blocked"}, 1,
         "Honeypot email to <trap@local.org> found, adding 'about untrusted attached'"},
    };
    for (const Case& c : cases) {
        Reconfigure(std::string("Honeypot=1\nHoneypotAddresses=trap@local.org\nSpamAction=Store,Mark,Block\n"
                                "HoneypotEmail=") + c.action + "\n");
        // The counter keeps growing from case to case, so the gain is measured from here.
        const int64_t before = Counter("HoneyEmail");
        CheckInput input{c.tag, c.sender, c.sender, {"trap@local.org"}};
        if (*c.trust)
            input.meta["trust"] = c.trust;
        Put(input);
        flow.Run();
        EXPECT_EQ(Counter("HoneyEmail") - before, c.taught) << c.tag;
        EXPECT_EQ(Queued(c.tag).size(), 0u) << c.tag;
        EXPECT_EQ(InQuarantine(c.tag), c.kept) << c.tag;
        if (c.logged)
            EXPECT_TRUE(Logged(c.logged)) << c.tag;
    }
}

std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> MakeCollectingRetrainThread(CSpamBlocker&)
{
    // Never started: it collects clean mail.
    return std::make_unique<CEmailPatternMatchRetrainUpdateThread>(PatternMatchThreadLinks{});
}

TEST_F(MessageCheckTest, MailNotCheckedOrAllowedBySenderIsKeptForRetrainingWhenAsked)
{
    makers.retrainThread = MakeCollectingRetrainThread;
    Start("");
    // Mail that was never checked and mail from an allowed, authenticated sender are kept. Mail
    // that was checked and merely found clean is not, and nothing is kept once the setting is 0.
    struct Case {
        const char* settings;
        CheckInput input;
        bool kept;
    } cases[] = {
        {"AutoRetrainNonJunk=1\n", {"outbound", "x@local.org", "x@local.org", {"u@outside.example"}}, true},
        {"AutoRetrainNonJunk=1\n",
         {"allowedsender", "friend@partner.example", "friend@partner.example", {"u@local.org"}, {{"spf", "Pass"}}},
         true},
        {"AutoRetrainNonJunk=1\n", {"checkedclean", "x@outside.example", "x@outside.example", {"u@local.org"}}, false},
        {"AutoRetrainNonJunk=0\n", {"outboundoff", "x@local.org", "x@local.org", {"u@outside.example"}}, false},
    };
    for (const Case& c : cases) {
        Reconfigure(std::string("AllowedFrom=friend@partner.example\n") + c.settings);
        // The thread has to exist in every case, also with the setting at 0; otherwise a message
        // that was not kept could simply mean that nothing was there to collect it.
        ASSERT_NE(blocker->GetCheckParts().features.RetrainThread(), nullptr);
        Put(c.input);
        flow.Run();
        CEmailStore& retrain = flow.Store(CMailStores::kRetrain);
        // Drops what the store remembers of its files, so that the lookup by name sees what the
        // flow has just written. The kept copy carries the unique id of the message, which is the
        // tag.
        retrain.Files().Invalidate();
        EXPECT_EQ(retrain.FindByName(c.input.tag.c_str()) != nullptr, c.kept) << c.input.tag;
        // The message itself is delivered as ever.
        EXPECT_EQ(Queued(c.input.tag).size(), 1u) << c.input.tag;
    }
}

TEST_F(MessageCheckTest, ForwardedSpamGoesToTheForwardAddressAlongsideItsOwnRecipients)
{
    // ForwardTypes names the marked verdict, the one this mismatch gives, so forwarding and
    // marking both apply to one message.
    Start("SenderFromMatch=Mark\nSpamAction=Forward,Mark\nForwardTo=collect@local.org\nForwardTypes=Marked\n");
    Put({"forwarded", "x@outside.example", "y@outside.example", {"u@local.org", "v@local.org"}});
    flow.Run();
    std::vector<QueuedEmail> queued = Queued("forwarded");
    ASSERT_EQ(queued.size(), 2u);
    std::map<std::string, std::string> senders;
    for (const QueuedEmail& email : queued) {
        std::string recipients;
        for (const std::string& recipient : email.recipients)
            recipients += recipient + " ";
        senders[recipients] = email.sender;
    }
    EXPECT_EQ(senders, (std::map<std::string, std::string>{{"collect@local.org ", "a@local.org"},
                                                           {"u@local.org v@local.org ", "x@outside.example"}}));
}

TEST_F(MessageCheckTest, TheQuarantineAlertGoesOnceWhenTheAlertCountIsReached)
{
    Start("SenderFromMatch=Block\nSpamAction=Store,Mark,Block\nAlert=1\nAlertAfter=2\n");
    // The flow runs after each message, so the quarantine grows one at a time and the alert count
    // is passed during the loop. Further blocked mail must not send a second alert.
    for (int i = 0; i < 3; ++i) {
        Put({"kept" + std::to_string(i), "x@outside.example", "y@outside.example", {"u@local.org"}});
        flow.Run();
    }
    int alerts = 0;
    for (auto& [name, email] : flow.Queue()) {
        // Blocked messages don't reach the queue, so whatever is found there has to be the alert.
        EXPECT_EQ(email.systype, "junkalert") << email.raw;
        alerts += email.systype == "junkalert" ? 1 : 0;
        EXPECT_NE(email.raw.find("spam store contains more than 2 suspect emails."), std::string::npos) << email.raw;
    }
    EXPECT_EQ(alerts, 1);
    // The last message is still filed, so reaching the alert count does not stop the quarantine
    // from taking mail.
    EXPECT_EQ(InQuarantine("kept2"), std::vector<std::string>{"blocked"});
}

TEST_F(MessageCheckTest, AMessageEveryRecipientBlacklistsGetsTheDeleteVerdict)
{
    // Kind 2 is the user's blacklist. From and envelope sender agree in both messages, so the list
    // entry is the only thing that tells them apart.
    ASSERT_TRUE(AddUserListing("bob", 2, "*@partner.example"));
    Start("SpamAction=Store,Mark,Block,Delete\n");
    Put({"blacklisted", "news@partner.example", "news@partner.example", {"bob@local.org"}});
    Put({"notlisted", "news@else.example", "news@else.example", {"bob@local.org"}});
    flow.Run();
    EXPECT_EQ(Queued("blacklisted").size(), 0u);
    EXPECT_EQ(InQuarantine("blacklisted"), std::vector<std::string>{"deleted"});
    EXPECT_TRUE(Logged("spam blocker deleted 'about blacklisted' (blacklisted) because sender 'news@partner.example' "
                       "<news@partner.example> matched '*@partner.example' on the blacklist of user bob <bob@local.org>"));
    EXPECT_TRUE(IsDeliveredMarked("notlisted", false));
}

TEST_F(MessageCheckTest, AFullQuarantineLetsABlockedMessageGoOnMarkedButDeletesADeletedOne)
{
    Start("SenderFromMatch=Block\nSpamAction=Store,Mark,Block,Delete\n");
    ASSERT_NE(blocker->GetQuarantine().GetJunkStore(), nullptr);
    // With room for one message, the first one fills the quarantine and the next finds it full.
    blocker->GetQuarantine().GetJunkStore()->Files().maxCount = 1;
    Put({"first", "x@outside.example", "y@outside.example", {"u@local.org"}});
    flow.Run();
    EXPECT_EQ(InQuarantine("first"), std::vector<std::string>{"blocked"});
    Put({"refused", "x@outside.example", "y@outside.example", {"u@local.org"}});
    flow.Run();
    // A blocked message that cannot be stored would be lost, so it is delivered with the mark
    // instead.
    EXPECT_TRUE(IsDeliveredMarked("refused", true));
    EXPECT_TRUE(Logged("The spam store is too full (1 of 1 allowed)"));
    Reconfigure("SenderFromMatch=Delete\nSpamAction=Store,Mark,Block,Delete\n");
    // The limit is set again after the reconfiguration, so that the quarantine is certainly full
    // for the last message as well.
    blocker->GetQuarantine().GetJunkStore()->Files().maxCount = 1;
    Put({"deletedfull", "x@outside.example", "y@outside.example", {"u@local.org"}});
    flow.Run();
    // A delete verdict does not wait for room: the message is dropped without a stored copy. The
    // empty Process store shows that it is not left there to be tried again.
    EXPECT_EQ(Queued("deletedfull").size(), 0u);
    EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
}

TEST_F(MessageCheckTest, TheSpamLogHasOneCsvRecordPerSpamVerdict)
{
    Start("SenderFromMatch=Mark\nSpamAction=Log,Mark\n");
    Put({"csvline", "prvs=0123456789=x@outside.example", "\"Doe, Jane\" <jane@outside.example>", {"u@local.org"}, {},
         "198.51.100.9"});
    Put({"cleanline", "jane@outside.example", "jane@outside.example", {"u@local.org"}});
    flow.Run();
    // The log has to be written out before the test opens the file by its path.
    blocker->GetCheckParts().spamLog.Flush(1);
    std::ifstream file(flow.folder.Path("logs/SPAMList.log"));
    std::string line, record;
    int records = 0;
    while (std::getline(file, line)) {
        // The clean message must not be logged. If it were, the count would become 2 and the check
        // for one record would fail.
        records += line.find("cleanline") != std::string::npos ? 1 : 0;
        if (line.find("csvline") == std::string::npos)
            continue;
        ++records;
        // Past the date, time and zone of the log line.
        size_t at = 0;
        // The third blank ends the log line's own prefix, so the text after it is the CSV record.
        // Running out of blanks gives npos, which is caught below.
        for (int blank = 0; blank < 3 && at != std::string::npos; ++blank)
            at = line.find(' ', at + 1);
        ASSERT_NE(at, std::string::npos) << line;
        record = line.substr(at + 1);
        if (!record.empty() && record.back() == '\r')
            record.pop_back();
    }
    EXPECT_EQ(records, 1);
    // Fields 7 and 8, the date and the size, are left out of the printed text because they are not
    // fixed by the test. The count of 12 still covers them.
    const ToolResult read = RunTool({"/usr/bin/python3", "-c",
                                     "import csv,sys\nrows=list(csv.reader([sys.argv[1]]))\n"
                                     "print(len(rows), len(rows[0]))\nprint('|'.join(rows[0][:7] + rows[0][9:]))",
                                     record});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, "1 12\nx@outside.example|about csvline|Marked|MIME From 'jane@outside.example' does not "
                           "match SMTP Sender address 'x@outside.example'||NA|u@local.org|198.51.100.9|\"Doe, Jane\" "
                           "<jane@outside.example>|csvline\n")
        << record;
}

// The spam log's record of the message of tag (what follows the date, time
// and zone), split at its commas; empty when there is none.
std::vector<std::string> SpamLogFieldsOf(CLoggedSpamBlocker& blocker, const std::string& logFile,
                                         const std::string& tag)
{
    // Writes out pending records first, since the file is read through its path and not through
    // the logger.
    blocker.GetCheckParts().spamLog.Flush(1);
    std::ifstream file(logFile);
    std::string line;
    while (std::getline(file, line)) {
        // The closing quote of the subject field is part of the search, so the tag "block" does
        // not find the records of "blockasmark" or "blockkept".
        if (line.find("about " + tag + "\"") == std::string::npos)
            continue;
        size_t at = 0;
        for (int blank = 0; blank < 3 && at != std::string::npos; ++blank)
            at = line.find(' ', at + 1);
        if (at == std::string::npos)
            break;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream record(line.substr(at + 1));
        // This cuts at every comma and knows nothing of quotes. It suits callers whose fields up
        // to the one they read have no comma; for others the positions would shift.
        for (std::string field; std::getline(record, field, ',');)
            fields.push_back(field);
        return fields;
    }
    return {};
}

TEST_F(MessageCheckTest, TheLogAndTheHeadersRecordTheVerdictAsApplied)
{
    // A verdict whose action is not enabled is lowered before it is logged
    // and written into the message.
    struct Case {
        const char* tag;
        const char* settings;
        const char* logged;  // field 3 of the spam log
        bool delivered;      // marked, with the action header
    } cases[] = {
        {"blockasmark", "SenderFromMatch=Block\nSpamAction=Log,Mark\n", "Marked", true},
        {"deleteasmark", "SenderFromMatch=Delete\nSpamAction=Log,Mark\n", "Marked", true},
        {"deleteasblock", "SenderFromMatch=Delete\nSpamAction=Log,Mark,Block\n", "Blocked", false},
        {"block", "SenderFromMatch=Block\nSpamAction=Log,Mark,Block\n", "Blocked", false},
        {"mark", "SenderFromMatch=Mark\nSpamAction=Log,Mark\n", "Marked", true},
    };
    Start("");
    for (const Case& c : cases) {
        Reconfigure(std::string("SpamHeader=X-Spam\nSpamHeaderValue=<action>\n") + c.settings);
        Put({c.tag, "x@outside.example", "y@outside.example", {"u@local.org"}, {}});
        flow.Run();
        const std::vector<std::string> fields = SpamLogFieldsOf(*blocker, flow.folder.Path("logs/SPAMList.log"), c.tag);
        // Stops the test when no record was found, as the empty result would be indexed out of
        // range below.
        ASSERT_GE(fields.size(), 3u) << c.tag;
        EXPECT_EQ(fields[2], c.logged) << c.tag;
        const std::vector<QueuedEmail> queued = Queued(c.tag);
        ASSERT_EQ(queued.size(), c.delivered ? 1u : 0u) << c.tag;
        if (c.delivered) {
            EXPECT_TRUE(IsDeliveredMarked(c.tag, true)) << c.tag;
            EXPECT_NE(queued[0].raw.find("X-Spam: marked\r\n"), std::string::npos) << c.tag << queued[0].raw;
        }
    }
}

TEST_F(MessageCheckTest, AHeuristicVerdictNamesWhatItFoundInTheLogAndTheReasonHeader)
{
    // The text starts with its own Content-Type line, so it has to follow the other header lines
    // directly, without a blank line between.
    const std::string html =
        "Content-Type: text/html\r\n\r\n<html><body><table><tr><td rowspan=2>Buy</td><td>now</td></tr>"
        "<tr><td>here</td></tr></table></body></html>\r\n";
    // Reason and data are separate fields of the log, at index 3 and 4. The suspicious header
    // appears in both, while the table finding has no data and leaves an empty field.
    struct Case {
        const char* tag;
        const char* settings;
        std::string headers;  // before From
        std::string body;     // the Content-Type header and the body; empty: plain text
        const char* reason;
        const char* data;
    } cases[] = {
        // The unknown header itself, not the message's last header line.
        {"suspicious", "HeaderSus=Mark\n", "X-Offer-Code: 12\r\n", "", "suspicious header 'X-Offer-Code: 12' detected",
         "X-Offer-Code: 12"},
        {"table", "TableText=Mark\n", "", html, "text laid out in table rows detected", ""},
    };
    Start("");
    for (const Case& c : cases) {
        Reconfigure(std::string("SpamAction=Log,Mark\nSpamHeaderReason=X-Spam-Reason\n"
                                "SpamHeaderReasonValue=<reason>\n") +
                    c.settings);
        // Sender and From agree, so the heuristic that the row switches on is the one finding that
        // can mark the message.
        const CheckInput input{c.tag, "x@outside.example", "x@outside.example", {"u@local.org"}, {}, "", c.headers};
        if (c.body.empty()) {
            Put(input);
        } else {
            PutRaw(input, c.headers + "From: x@outside.example\r\nTo: u@local.org\r\nMessage-ID: <" +
                              std::string(c.tag) + "@origin.example>\r\nSubject: about " + c.tag +
                              "\r\nMIME-Version: 1.0\r\n" + c.body);
        }
        flow.Run();
        const std::vector<std::string> fields = SpamLogFieldsOf(*blocker, flow.folder.Path("logs/SPAMList.log"), c.tag);
        ASSERT_GE(fields.size(), 5u) << c.tag;
        EXPECT_EQ(fields[2], "Marked") << c.tag;
        EXPECT_EQ(fields[3], c.reason) << c.tag;
        EXPECT_EQ(fields[4], c.data) << c.tag;
        const std::vector<QueuedEmail> queued = Queued(c.tag);
        ASSERT_EQ(queued.size(), 1u) << c.tag;
        EXPECT_NE(queued[0].raw.find(std::string("X-Spam-Reason: ") + c.reason), std::string::npos)
            << c.tag << queued[0].raw;
    }
}

// Each spam log record is one line of UTF-8 that python3 reads strictly and
// splits into lines as it splits any text: subjects decoded from their
// encoded words, 8-bit subjects read in the charset the message declares,
// and line-breaking characters (a gappy subject's line feeds, NEL, the
// line separator) written as blanks.
TEST_F(MessageCheckTest, TheSpamLogIsOneLineOfUtf8PerRecord)
{
    // The leading line end closes the header section, so a row without further headers can use
    // this directly after its Subject line.
    const std::string hello = "\r\nhello\r\n";
    // The raw subjects show where the charset comes from: the message's own Content-Type, that of
    // a part inside a multipart body, or, with none declared, a single-byte reading in which E9
    // becomes C3 A9. In windows-1252 the byte 85 is an ellipsis, hence E2 80 A6. The last literal
    // is cut after \x9F because the 'e' that follows would be read as another hex digit.
    struct Case {
        const char* tag;
        std::string subject;  // as written
        std::string rest;     // the header lines after Subject, and the body
        std::string logged;   // the subject in the log
    } const cases[] = {
        {"encodedutf8", "=?UTF-8?B?7JWI64WV7ZWY7IS47JqU?= encodedutf8", hello,
         "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94 encodedutf8"},
        {"encodedeuckr", "=?euc-kr?B?vsiz5w==?= encodedeuckr", hello, "\xEC\x95\x88\xEB\x85\x95 encodedeuckr"},
        {"raweuckr", "\xBE\xC8\xB3\xE7 raweuckr", "Content-Type: text/plain; charset=euc-kr\r\n" + hello,
         "\xEC\x95\x88\xEB\x85\x95 raweuckr"},
        {"rawpart", "\xBE\xC8\xB3\xE7 rawpart",
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=EUC-KR\r\n\r\nhello\r\n--b--\r\n",
         "\xEC\x95\x88\xEB\x85\x95 rawpart"},
        {"rawundeclared", "caf\xE9 rawundeclared", hello, "caf\xC3\xA9 rawundeclared"},
        {"rawcp1252", "wait\x85 rawcp1252", "Content-Type: text/plain; charset=windows-1252\r\n" + hello,
         "wait\xE2\x80\xA6 rawcp1252"},
        {"linebreaks", "=?UTF-8?B?b25l4oCodHdvwoV0aHJlZQ==?= linebreaks", hello, "one two three linebreaks"},
        {"gappy", "=?UTF-8?Q?v=0Ai=0Ag=0Ar=0Aa?= gappy", hello, "v i g r a gappy"},
        {"folded", "=?euc-kr?B?vsiz5w==?= and\r\n =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= folded", hello,
         "\xEC\x95\x88\xEB\x85\x95 and Gr\xC3\xBC\xC3\x9F" "e folded"},
    };
    // A log record needs a verdict, so the other messages get one from a sender mismatch. The
    // gappy one goes without the mismatch, to be marked for its subject alone.
    Start("SpamAction=Log,Mark\nGappyText=Mark\nSenderFromMatch=Mark\n");
    for (const Case& c : cases) {
        const std::string tag = c.tag;
        // The gappy subject is the only finding of its message.
        PutRaw({tag, tag == "gappy" ? "y@outside.example" : "x@outside.example", "y@outside.example", {"u@local.org"}},
               "From: y@outside.example\r\nTo: u@local.org\r\nMessage-ID: <" + tag +
                   "@origin.example>\r\nSubject: " + c.subject + "\r\n" + c.rest);
    }
    flow.Run();
    blocker->GetCheckParts().spamLog.Flush(1);
    // Each record after the log's own three fields (date, time, kind).
    const ToolResult read = RunTool({"/usr/bin/python3", "-c",
                                     "import csv,sys\n"
                                     "text=open(sys.argv[1],'rb').read().decode('utf-8')\n"
                                     "for line in text.splitlines():\n"
                                     "    row=next(csv.reader([line.split(' ',3)[-1]]))\n"
                                     "    print('%s|%d|%s' % (row[-1], len(row), row[1] if len(row)>1 else ''))\n",
                                     flow.folder.Path("logs/SPAMList.log")});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // The script prints the last field, which is the message id and so the tag, then the field
    // count and the subject. Matching the whole line ties the decoded subject to its own message.
    for (const Case& c : cases)
        EXPECT_NE(read.output.find(std::string(c.tag) + "|12|" + c.logged + "\n"), std::string::npos)
            << c.tag << "\n" << read.output;
}

TEST(SpamLogLine, PythonsCsvReadsTwelveFieldsFromOneLine)
{
    SpamLogFields fields;
    fields.sender = "bounce@outside.example";
    // The subject tries the quoting with a comma and quotes, and carries a line break followed by
    // what looks like a new record. CR and LF each become a blank, so two blanks are expected in
    // front of the date and the record stays on one line.
    fields.subject = "Hi, \"you\"\r\n2026-12-17,forged,line";
    fields.verdict = "Blocked";
    fields.reason = "MIME From 'a,b' does not match";
    fields.reasonData = "tab\there";
    fields.match = "-";
    fields.recipient = "u@local.org";
    fields.date = 1800000000;
    fields.size = 1234;
    fields.ip = "192.0.2.7";
    fields.from = "\"Doe, Jane\" <jane@outside.example>";
    fields.id = "id1";
    const std::string line = FormatSpamLogLine(fields);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    const ToolResult read = RunTool({"/usr/bin/python3", "-c",
                                     "import csv,sys\nrows=list(csv.reader([sys.argv[1]]))\n"
                                     "print(len(rows))\nprint('|'.join(rows[0]))",
                                     line});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // The leading 1 is the number of records read. The quotes come back as they were given, the
    // tab has turned into a blank, and the date and size are plain numbers.
    EXPECT_EQ(read.output, "1\nbounce@outside.example|Hi, \"you\"  2026-12-17,forged,line|Blocked|MIME From 'a,b' does "
                           "not match|tab here|-|u@local.org|1800000000|1234|192.0.2.7|\"Doe, Jane\" "
                           "<jane@outside.example>|id1\n");
}

TEST(SpamHeaderWriter, TheScoreGaugeHasAStarForEveryFullTenPoints)
{
    // The score is divided by ten and rounded down, so 9 gives no star and 87 gives eight. The -1
    // that stands in the score header when there is no score gives an empty gauge, like 0.
    struct Case {
        int score;
        const char* gauge;
    } cases[] = {{-1, ""}, {0, ""}, {9, ""}, {10, "*"}, {87, "********"}, {100, "**********"}};
    for (const Case& c : cases)
        EXPECT_EQ(CSpamHeaderWriter::ScoreGauge(c.score), c.gauge) << c.score;
}


}  // namespace
