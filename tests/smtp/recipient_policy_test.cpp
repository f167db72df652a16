// The recipient decisions apart from any session: the relay and send rules
// by direction, address and authentication, the relay filter (an empty
// allowed list lets nobody relay), the validity of local recipients, the
// disallowed-recipient list, the counters and log lines they leave, and
// the shipped settings.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/local_address_table.h"
#include "message/local_domains.h"
#include "net/ip_match_list.h"
#include "smtp/address_patterns.h"
#include "smtp/recipient_policy.h"
#include "smtp/smtp_counters.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/foundation/sz_list_of.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Adds up the amounts per counter so that a test can ask for totals. Of looks a counter up without
// inserting it and gives 0 for one that was never counted; tests clear counts where they want
// totals for one case alone.
class CountingSink : public CSMTPCounterSink {
public:
    std::map<SMTPCounter, int64_t> counts;
    void Count(SMTPCounter which, int64_t amount) override { counts[which] += amount; }
    int64_t Of(SMTPCounter which) const
    {
        auto found = counts.find(which);
        return found == counts.end() ? 0 : found->second;
    }
};

constexpr char kAllowedClient[] = "192.0.2.10";
constexpr char kRefusedInRange[] = "192.0.2.11";  // in the allowed range, but on the disallowed list
constexpr char kStranger[] = "203.0.113.5";

// Gives each test a policy wired to the fixture's own filter, log, sink and address table. The
// policy is declared last and so is destroyed first, before the objects it was given pointers to.
class RecipientPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        domains.Parse("local.test");
        SetRelayLists({"192.0.2.*"}, {kRefusedInRange});
        policy.relay.filter = &filter;
        policy.Attach(&log, &sink, &table);
        policy.relay.relayIPDomainSend = 1;
        policy.relay.relayIPRelay = 1;
        // authInternal and authDomainSend stay on throughout; the direction table below varies
        // only authRelay of these three.
        policy.relay.authInternal = policy.relay.authDomainSend = policy.relay.authRelay = 1;
    }

    // An empty initializer becomes a null list, not a list without items, so passing {} as allowed
    // sets up the case of no allowed list.
    void SetRelayLists(std::initializer_list<const char*> allowed, std::initializer_list<const char*> refused)
    {
        CSZList* allowedList = allowed.size() ? NewSZList(allowed) : nullptr;
        CSZList* refusedList = refused.size() ? NewSZList(refused) : nullptr;
        filter.SetLists(&allowedList, &refusedList, nullptr);
    }

    LinesLog log{"SMTP Server", kLogDebug};
    CountingSink sink;
    CLocalAddressTable table;
    CLocalDomains domains;
    CIPMatchList filter;
    CRecipientPolicy policy;
};

// Who may send where: each case from a fresh policy with the flags given.
TEST_F(RecipientPolicyTest, DirectionRulesByAddressAndAuthentication)
{
    struct Case {
        const char* name;
        const char* client;
        const char* sender;  // null: the null sender
        const char* recipient;
        bool authenticated;
        int relayIPInternal, relayIPDomainSend, domainRestrictSend, authRelay;
        bool sendRestricted;
        int accepted;
        // 1 is remote to local, 2 local to remote, 3 remote to remote and 4 local to local. The
        // null sender counts as remote, so with a remote recipient it gives 3.
        int direction;
        bool authRequired;
        const char* reason;  // "" for an acceptance
        const char* trust;   // null: no mark
    };
    // Neighbouring rows mostly differ in one condition, so a changed result points to its rule.
    // For a relay client sending remote to remote, domainRestrictSend 1 refuses, 0 accepts, and 0
    // with sendRestricted refuses again; all three carry the trusted mark, the refused ones too.
    // Refused outbound and internal mail asks for authentication, while a refused relay does not,
    // even with authRelay on.
    const Case cases[] = {
        {"inbound from anyone", kStranger, "ann@remote.test", "bob@local.test", false, 0, 1, 1, 1, false, 1, 1,
         false, "", nullptr},
        {"outbound from a relay client", kAllowedClient, "bob@local.test", "ann@remote.test", false, 0, 1, 1, 1,
         false, 1, 2, false, "", nullptr},
        {"outbound from a stranger must authenticate", kStranger, "bob@local.test", "ann@remote.test", false, 0, 1,
         1, 1, false, 0, 2, true, "Users from the client IP must authenticate to send", nullptr},
        {"outbound from a disallowed client of the allowed range", kRefusedInRange, "bob@local.test",
         "ann@remote.test", false, 0, 1, 1, 1, false, 0, 2, true,
         "Users from the client IP must authenticate to send", nullptr},
        {"outbound authenticated", kStranger, "bob@local.test", "ann@remote.test", true, 0, 1, 1, 1, false, 1, 2,
         false, "", nullptr},
        {"outbound without relayipdomainsend", kStranger, "bob@local.test", "ann@remote.test", false, 0, 0, 1, 1,
         false, 1, 2, false, "", nullptr},
        {"relay by address refused by domainrestrictsend", kAllowedClient, "ann@remote.test", "eve@far.test", false,
         0, 1, 1, 1, false, 0, 3, false, "Relay/sending restricted to domain", "trusted"},
        {"relay by address", kAllowedClient, "ann@remote.test", "eve@far.test", false, 0, 1, 0, 1, false, 1, 3,
         false, "", "trusted"},
        {"relay by address under the send restriction", kAllowedClient, "ann@remote.test", "eve@far.test", false, 0,
         1, 0, 1, true, 0, 3, false, "Relay/sending restricted to listed users", "trusted"},
        {"relay from a stranger", kStranger, "ann@remote.test", "eve@far.test", false, 0, 1, 0, 1, false, 0, 3,
         false, "IP 203.0.113.5 not allowed to relay", nullptr},
        {"relay authenticated", kStranger, "ann@remote.test", "eve@far.test", true, 0, 1, 1, 1, false, 1, 3, false,
         "", nullptr},
        {"relay authenticated without authrelay", kStranger, "ann@remote.test", "eve@far.test", true, 0, 1, 1, 0,
         false, 0, 3, false, "IP 203.0.113.5 not allowed to relay", nullptr},
        {"the null sender to a remote recipient relays", kStranger, nullptr, "eve@far.test", false, 0, 0, 0, 1,
         false, 0, 3, false, "IP 203.0.113.5 not allowed to relay", nullptr},
        {"internal from a stranger is untrusted", kStranger, "bob@local.test", "carl@local.test", false, 0, 1, 1, 1,
         false, 1, 4, false, "", "untrusted"},
        {"internal from a relay client", kAllowedClient, "bob@local.test", "carl@local.test", false, 0, 1, 1, 1,
         false, 1, 4, false, "", nullptr},
        {"internal needs a relay client", kStranger, "bob@local.test", "carl@local.test", false, 1, 1, 1, 1, false,
         0, 4, true, "Users from the client IP 203.0.113.5 must authenticate to send", nullptr},
        {"internal authenticated", kStranger, "bob@local.test", "carl@local.test", true, 1, 1, 1, 1, false, 1, 4,
         false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.counts.clear();
        // The policy object is shared by all rows, so each row writes all four varying flags; one
        // left out would keep the value of the row before.
        policy.relay.relayIPInternal = c.relayIPInternal;
        policy.relay.relayIPDomainSend = c.relayIPDomainSend;
        policy.relay.domainRestrictSend = c.domainRestrictSend;
        policy.relay.authRelay = c.authRelay;
        RecipientRequest request;
        request.recipient = c.recipient;
        request.clientAddress = c.client;
        request.sender = c.sender;
        // With a message begun, a null sender is the null sender. Without one, the server's own
        // domain would stand in for it and change the direction.
        request.hasMessage = true;
        request.authenticated = c.authenticated;
        request.sendRestricted = c.sendRestricted;
        RelayVerdict verdict;
        int32_t direction = 0;
        EXPECT_EQ(policy.Decide(request, domains, "local.test", verdict, &direction), c.accepted);
        EXPECT_EQ(direction, c.direction);
        EXPECT_EQ(verdict.authRequired, c.authRequired);
        EXPECT_EQ(verdict.trust ? std::string(verdict.trust) : "-", c.trust ? c.trust : "-");
        // A refusal is counted once; an acceptance never.
        EXPECT_EQ(sink.Of(kEmailRecvBlockRelay), c.accepted ? 0 : 1);
        // The client gets the same 550 reply for each kind of refusal; only the reason tells which
        // rule refused. An unset text may have null data, which std::string must not be given.
        if (!c.accepted) {
            EXPECT_EQ(std::string(verdict.reason.data ? verdict.reason.data : ""), c.reason);
            EXPECT_EQ(std::string(verdict.reply.data ? verdict.reply.data : ""),
                      std::string("550 5.7.1 <") + c.recipient + "> Relay operation rejected\r\n");
        }
    }
}

// The relay filter: only the allowed list relays, never an empty one; the
// disallowed list takes clients out of it; the verb's refusal is counted and
// logged.
TEST_F(RecipientPolicyTest, RelayFilterAdmitsOnlyTheAllowedList)
{
    struct Case {
        const char* address;
        int allowed;
        int named;
    };
    // named tells a client matched by the allowed list from one let through without a match: the
    // empty address is allowed but gives 0. Starting named at -1 shows that the call writes it
    // even when it refuses. Without a verb, the refusals here leave the counter at 0.
    const Case listed[] = {{kAllowedClient, 1, 1}, {kRefusedInRange, 0, 0}, {kStranger, 0, 0}, {"", 1, 0}};
    for (const Case& c : listed) {
        int named = -1;
        EXPECT_EQ(policy.relay.IsRelayAllowed(c.address, nullptr, &named, false), c.allowed != 0) << c.address;
        EXPECT_EQ(named, c.named) << c.address;
    }
    EXPECT_EQ(sink.Of(kEmailRecvBlockIP), 0);

    log.lines.clear();
    // The verb decides the counting and the last argument the logging. The first and third calls
    // are refusals with a verb, which makes the count 2; the first and second ask for logging,
    // which makes two lines. The third is counted but not logged.
    EXPECT_FALSE(policy.relay.IsRelayAllowed(kStranger, "relay", nullptr, true));
    EXPECT_TRUE(policy.relay.IsRelayAllowed(kAllowedClient, "send", nullptr, true));
    EXPECT_FALSE(policy.relay.IsRelayAllowed(kStranger, "send", nullptr, false));
    EXPECT_EQ(sink.Of(kEmailRecvBlockIP), 2);
    EXPECT_TRUE(log.Has("Client 203.0.113.5 tried to relay email, and is disallowed from relaying"));
    EXPECT_TRUE(log.Has("Client 192.0.2.10 is explicitly allowed to send"));
    EXPECT_EQ(log.lines.size(), 2u);

    // No allowed list: nobody relays by address, the loopback client neither.
    for (auto refused : {std::initializer_list<const char*>{}, {"198.51.100.1"}}) {
        // With no allowed list the disallowed one makes no difference: a client that is absent
        // from it is still refused.
        SetRelayLists({}, refused);
        EXPECT_FALSE(policy.relay.IsRelayAllowed("127.0.0.1", nullptr, nullptr, false));
        EXPECT_FALSE(policy.relay.IsRelayAllowed(kStranger, nullptr, nullptr, false));
    }
    // A missing filter refuses like a missing allowed list, so a policy without one does not open
    // the relay.
    policy.relay.filter = nullptr;
    EXPECT_FALSE(policy.relay.IsRelayAllowed("127.0.0.1", nullptr, nullptr, false));
}

// VRFY before MAIL: the server's own domain stands for the sender.
TEST_F(RecipientPolicyTest, WithoutMessageTheSenderIsLocal)
{
    struct Case {
        const char* primary;
        const char* recipient;
        int direction;
    };
    // With local.test as primary, the missing sender counts as local, which gives internal (4) or
    // outbound (2) by the recipient. With no primary there is no local domain to stand in, so the
    // same local recipient makes it inbound (1).
    const Case cases[] = {
        {"local.test", "carl@local.test", 4},
        {"local.test", "eve@far.test", 2},
        {"", "carl@local.test", 1},
    };
    for (const Case& c : cases) {
        RecipientRequest request;
        request.recipient = c.recipient;
        request.clientAddress = kAllowedClient;
        request.verify = true;
        RelayVerdict verdict;
        int32_t direction = 0;
        EXPECT_EQ(policy.Decide(request, domains, c.primary, verdict, &direction), 1) << c.recipient;
        EXPECT_EQ(direction, c.direction) << c.recipient;
    }
}

// A local recipient is valid if the address table knows it or a pattern in users matches it. The
// table is asked for users, groups and routes, and routes may be wildcards; an address in neither
// place is refused and counted.
TEST_F(RecipientPolicyTest, ValidityOfLocalRecipients)
{
    table.Add("bob@local.test", kLocalUser);
    table.Add("staff@local.test", kLocalGroup);
    table.Add("*@sales.local.test", kLocalRoute);
    policy.validity.users = {"desk@local.test", "temp-*@local.test"};
    policy.validity.userRestrictRecipient = 1;
    // The sales domain has to be listed as local too, so that its recipient counts as inbound and
    // not as a relay from a stranger.
    domains.Parse("local.test,sales.local.test");
    struct Case {
        const char* recipient;
        int valid;
        const char* line;  // the log line of the decision
    };
    // The first three rows are found in the address table, the next two in users, where temp-7
    // matches temp-*. Matching ignores case, but the log repeats the recipient as it was given.
    const Case cases[] = {
        {"BOB@local.test", 1, "Recipient <BOB@local.test> is a valid User"},
        {"staff@local.test", 1, "Recipient <staff@local.test> is a valid Group"},
        {"any@sales.local.test", 1, "Recipient <any@sales.local.test> is a valid Route"},
        {"Desk@Local.Test", 1, "Recipient <Desk@Local.Test> is listed in config file. Valid recipient."},
        {"temp-7@local.test", 1, "Recipient <temp-7@local.test> is listed in config file. Valid recipient."},
        {"nobody@local.test", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        log.lines.clear();
        sink.counts.clear();
        RecipientRequest request;
        request.recipient = c.recipient;
        request.clientAddress = kStranger;
        // A remote sender makes each row inbound, which the relay rules accept from anyone, so
        // validity alone decides the result.
        request.sender = "ann@remote.test";
        request.hasMessage = true;
        RelayVerdict verdict;
        int32_t direction = 0;
        EXPECT_EQ(policy.Decide(request, domains, "local.test", verdict, &direction), c.valid);
        EXPECT_EQ(sink.Of(kEmailRecvInvalidRecip), c.valid ? 0 : 1);
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line));
        } else {
            EXPECT_EQ(std::string(verdict.reply.data), std::string("550 Invalid Recipient: <") + c.recipient + ">\r\n");
            EXPECT_EQ(std::string(verdict.reason.data),
                      "Recipient is not a valid destination email address (Group, Route, Responder or user)");
        }
        EXPECT_TRUE(log.Has(std::string("Checking to see if recipient <") + c.recipient + "> is valid"));
    }

    // Internal mail is checked too.
    RecipientRequest internal;
    // A local sender at a relay client satisfies the relay rules for internal mail, so the refusal
    // can only come from the validity check. The direction is still reported as 4.
    internal.recipient = "nobody@local.test";
    internal.clientAddress = kAllowedClient;
    internal.sender = "bob@local.test";
    internal.hasMessage = true;
    RelayVerdict verdict;
    int32_t direction = 0;
    EXPECT_EQ(policy.Decide(internal, domains, "local.test", verdict, &direction), 0);
    EXPECT_EQ(direction, 4);

    // Switched off, or with nothing to check against, anyone is valid.
    policy.validity.userRestrictRecipient = 0;
    EXPECT_EQ(policy.Decide(internal, domains, "local.test", verdict, &direction), 1);
    policy.validity.userRestrictRecipient = 1;
    // Both sources have to be empty for the check to become inactive: the patterns are cleared and
    // the table is swapped for an empty one. Active then gives false although the setting is on;
    // otherwise each local recipient would be refused.
    policy.validity.users.clear();
    CLocalAddressTable empty;
    policy.validity.table = &empty;
    EXPECT_FALSE(policy.validity.Active());
    EXPECT_EQ(policy.Decide(internal, domains, "local.test", verdict, &direction), 1);
}

// The disallowed list comes before the relay and validity rules. The request is authenticated,
// from a relay client and with a local sender, so nothing but the list stands in its way.
TEST_F(RecipientPolicyTest, DisallowedRecipientsAreRefusedFirst)
{
    policy.disallowedRecipients = AddressPatternsOf("*@spamtrap.local.test, abuse@local.test");
    RecipientRequest request;
    request.recipient = "x@spamtrap.local.test";
    request.clientAddress = kAllowedClient;
    request.sender = "bob@local.test";
    request.hasMessage = true;
    request.authenticated = true;
    RelayVerdict verdict;
    // Starting from -1 shows that Decide writes the direction even here: it is 0 because the
    // refusal comes before any direction is worked out.
    int32_t direction = -1;
    EXPECT_EQ(policy.Decide(request, domains, "local.test", verdict, &direction), 0);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(std::string(verdict.reply.data), "550 Invalid Recipient: <x@spamtrap.local.test>\r\n");
    EXPECT_EQ(sink.Of(kEmailRecvBlockRecip), 1);
    EXPECT_TRUE(log.Has("Recipient <x@spamtrap.local.test> blocked by disallowed recipient '*@spamtrap.local.test'"));
    request.recipient = "Abuse@Local.Test";
    EXPECT_EQ(policy.Decide(request, domains, "local.test", verdict, &direction), 0);
    // A pattern is a whole address, not its beginning.
    for (const char* other : {"bob@local.test", "abuse@local.test.example", "xabuse@local.test"}) {
        request.recipient = other;
        EXPECT_EQ(policy.Decide(request, domains, "local.test", verdict, &direction), 1) << other;
    }
    EXPECT_EQ(sink.Of(kEmailRecvBlockRecip), 2);
}

// The settings as shipped: no open relay, unknown local recipients refused,
// the recipient limit and the probe guard on.
TEST(RecipientPolicySettings, ShippedDefaultsCloseTheRelay)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    CConfig config;
    // The section has no keys, so the values checked below come from the shipped descriptor.
    config.LoadText("[SMTPServer]\n");
    CRecipientPolicy policy;
    policy.Configure(config, descriptor.root, false);
    EXPECT_EQ(policy.relay.relayIPDomainSend, 1);
    EXPECT_EQ(policy.relay.domainRestrictSend, 1);
    EXPECT_EQ(policy.validity.userRestrictRecipient, 1);
    EXPECT_EQ(policy.maxRecipients, 100);
    EXPECT_EQ(policy.maxRecipientsAction, kRecipientLimitRefuse);
    EXPECT_EQ(policy.probeGuard.mode, kProbeGuardClose);
    EXPECT_EQ(policy.probeGuard.addresses, 10);
    CStr relay;
    config.GetString(descriptor.root, "smtpserver:allowedrelayip", relay);
    EXPECT_STREQ(relay.data, "127.0.0.1");

    // The guard stored as a switch by an older file is the delay mode.
    struct Stored {
        const char* text;
        int32_t mode;
    };
    // One policy is configured again for each text, so Configure has to replace the mode left by
    // the round before. The last row shows it: 0 turns the guard off right after 1 had set the
    // delay mode.
    for (const Stored& stored : {Stored{"Off", kProbeGuardOff}, Stored{"Block", kProbeGuardBlock},
                                 Stored{"Delay", kProbeGuardDelay}, Stored{"1", kProbeGuardDelay},
                                 Stored{"0", kProbeGuardOff}}) {
        CConfig older;
        older.LoadText((std::string("[SMTPServer]\nAddressProbeGuard=") + stored.text + "\n").c_str());
        policy.Configure(older, descriptor.root, false);
        EXPECT_EQ(policy.probeGuard.mode, stored.mode) << stored.text;
    }
}

}  // namespace

namespace {

// Delay mode: past the count, each command waits the delay after the last
// one let through; held tries count too. Close modes: past the count of
// refusals the session ends. Private clients are never held or closed.
TEST(AddressProbeGuard, DelayModeHoldsPastTheCount)
{
    // Ten seconds of delay, applied once five commands have been counted.
    const AddressProbeSettings settings{kProbeGuardDelay, 10, 5};
    CAddressProbeGuard guard;
    struct Step {
        int64_t now;
        bool allowed;
    };
    // The wait runs from the last command let through, not from the last try. After the one at
    // 100, 105 and 110 are held, since 10 seconds is not more than the delay, and 111 runs
    // although a held try came one second before it. From there 121 is held and 122 runs. All
    // twelve tries are counted, the four held ones included.
    const Step steps[] = {
        {100, true}, {100, true}, {100, true}, {100, true}, {100, true},  // the five counted freely
        {100, true},                                                       // the sixth runs at once
        {105, false}, {110, false},                                        // held: not more than 10 s
        {111, true},                                                       // 11 s after the last
        {111, false}, {121, false}, {122, true},
    };
    for (const Step& step : steps)
        EXPECT_EQ(guard.Allows(settings, false, step.now), step.allowed) << step.now << " count " << guard.Count();
    EXPECT_EQ(guard.Count(), 12);
    EXPECT_EQ(guard.Refused(settings, false), CAddressProbeGuard::kKeepOpen);

    // A private client is not even counted: twenty commands in the same second all run and the
    // count stays 0.
    CAddressProbeGuard local;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(local.Allows(settings, true, 100));
    EXPECT_EQ(local.Count(), 0);

    // Reset gives back the free commands: six run in one second again and the seventh is held.
    guard.Reset();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(guard.Allows(settings, false, 200));
    EXPECT_FALSE(guard.Allows(settings, false, 200));
}

// With a limit of 3, the first three refusals keep the session open in each mode and the fourth
// brings the mode's outcome. Close ends the session and Block also asks for the client to be
// blocked, while a private client keeps its session even under Block.
TEST(AddressProbeGuard, CloseModesActPastTheRefusals)
{
    struct Case {
        int32_t mode;
        bool privateClient;
        CAddressProbeGuard::Outcome fourth;
    };
    const Case cases[] = {
        {kProbeGuardClose, false, CAddressProbeGuard::kClose},
        {kProbeGuardBlock, false, CAddressProbeGuard::kCloseAndBlock},
        {kProbeGuardBlock, true, CAddressProbeGuard::kKeepOpen},
        {kProbeGuardOff, false, CAddressProbeGuard::kKeepOpen},
        {kProbeGuardDelay, false, CAddressProbeGuard::kKeepOpen},
    };
    for (const Case& c : cases) {
        const AddressProbeSettings settings{c.mode, 10, 3};
        CAddressProbeGuard guard;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(guard.Refused(settings, c.privateClient), CAddressProbeGuard::kKeepOpen) << c.mode;
        EXPECT_EQ(guard.Refused(settings, c.privateClient), c.fourth) << c.mode;
        // Close modes hold nothing back.
        EXPECT_TRUE(guard.Allows(settings, c.privateClient, 0));
    }
}

}  // namespace

namespace {

time_t gateNow = 1797372000;  // Tuesday 15 December 2026, 22:00:00 UTC
// The gate reads its time through this function, so changing gateNow moves its clock without any
// waiting.
time_t GateNow()
{
    return gateNow;
}

// The greylist follows the spam blocker's switches: made and loaded, set up
// again in place (saved first), deleted; the shipped schedule covers every
// hour; the periodic save keeps its interval.
TEST(GreylistGate, ConfigureFollowsTheSwitches)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    TempFolder folder;
    LinesLog log("SMTP Server", kLogDebug);
    CGreylistGate gate;
    gate.path = folder.Path("root.dat");
    gate.clock = GateNow;
    // Each call starts from a new config, so a key left out does not keep its value from the call
    // before. The log is cleared first, so the lines found afterwards belong to this Configure
    // alone.
    auto configure = [&](const char* lines) {
        CConfig config;
        config.LoadText(lines);
        log.lines.clear();
        gate.Configure(config, descriptor.root, &log);
    };

    configure("[SpamBlocker]\nGreylist=1\nGreyWhiteIP=10.1.1.1,10.2.*.*\n");
    ASSERT_NE(gate.greylist, nullptr);
    EXPECT_TRUE(log.Has("Loaded greylist"));
    EXPECT_TRUE(log.Has("Not greylisting IPs 10.1.1.1,10.2.*.*"));
    // Kept to compare addresses later: the next Configure has to keep this object, not make
    // another.
    const CGreylist* first = gate.greylist.get();
    // Every hour of the week is scheduled: a new triplet is deferred on a
    // Tuesday night and on a Sunday morning alike.
    for (time_t at : {gateNow, gateNow + 4 * 86400 + 11 * 3600}) {
        gateNow = at;
        EXPECT_EQ(gate.greylist->Check("198.51.100.7", "ann@remote.test", "bob@local.test"), kGreylistDefer);
    }
    // The first call saves at once, as no save came before it. After that more than the interval
    // has to go by: exactly kSaveInterval later gives 0, one second more gives 1, even though no
    // Check came in between.
    EXPECT_EQ(gate.SaveIfDue(gateNow), 1);
    EXPECT_TRUE(log.Has("Saved greylist"));
    EXPECT_TRUE(folder.Exists("root.dat"));
    EXPECT_EQ(gate.SaveIfDue(gateNow + CGreylistGate::kSaveInterval), 0);
    EXPECT_EQ(gate.SaveIfDue(gateNow + CGreylistGate::kSaveInterval + 1), 1);

    // GreyWhiteIP is gone from these lines, so the earlier white list has to be dropped while the
    // greylist object itself stays.
    configure("[SpamBlocker]\nGreylist=1\nGreyBlockFor=1\n");
    EXPECT_EQ(gate.greylist.get(), first);
    EXPECT_TRUE(log.Has("Saving greylist"));
    EXPECT_TRUE(log.Has("Setup greylist"));
    EXPECT_EQ(gate.whiteIPs, nullptr);

    // The main switch overrules Greylist=1. With the greylist deleted, SaveIfDue has nothing to
    // save and gives 0.
    configure("[SpamBlocker]\nGreylist=1\nMainSwitch=0\n");
    EXPECT_EQ(gate.greylist, nullptr);
    EXPECT_EQ(gate.SaveIfDue(gateNow + 10000), 0);
    configure("[SpamBlocker]\nGreylist=0\n");
    EXPECT_EQ(gate.greylist, nullptr);

    // A new greylist reads what the last one saved.
    configure("[SpamBlocker]\nGreylist=1\n");
    // The triplet was checked only on the deleted greylist, so finding it here means that it came
    // back from the data file.
    ASSERT_NE(gate.greylist, nullptr);
    EXPECT_NE(gate.greylist->Lookup("198.51.100.7", "ann@remote.test", "bob@local.test"), nullptr);
}

}  // namespace
