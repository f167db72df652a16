// Relay results: the failure of a destination and of a connection, the
// decision at the end of a session, the Sent, Retry and Error stores with
// the failure report (read back by python3's email package), the retry scan
// on an injected clock, and the hop limit.
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/local_domains.h"
#include "message/ndr_settings.h"
#include "message/system_email.h"
#include "smtp/relay/delivery_report.h"
#include "smtp/relay/relay_results.h"
#include "smtp/relay/relay_outcome.h"
#include "smtp/relay/relay_queue.h"
#include "smtp/relay/relay_routes.h"
#include "storage/email_store.h"

#include "tests/smtp/relay_route_fixture.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/python_lines.h"
#include "tests/support/storage/background_renames.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

// Runs DecideFinish alone on messages built in memory, without stores or a session. Its last
// argument, 5 throughout, is the maxretry limit. A row fails by its name through SCOPED_TRACE, so
// one wrong decision doesn't hide the others.
TEST(RelayResultsTest, TheEndOfASessionDecides)
{
    struct FinishCase {
        const char* name;
        std::vector<int32_t> results;  // per recipient of three; missing: none
        int allDelivered;
        const char* systemType;
        int32_t retryCount;
        int mxFailRetry;
        RelayFinish expected;
    };
    const int32_t ok = kRecipientDelivered, bad = kRecipientFailed, gone = kRecipientGivenUp,
                  comms = kRecipientDeferred;
    // Some rows differ in a single input to pin a boundary. With the limit at 5, {bad, ok, ok} is
    // retried at count 0 and fails at count 5; three recipients without a connection go from retry
    // to failure by mxFailRetry alone; and {gone} at count 3 fails for a system message but is
    // retried for an ordinary one.
    const FinishCase cases[] = {
        {"delivered to all", {ok, ok, ok}, 1, nullptr, 0, 1, RelayFinish::kSent},
        {"one refused, the others delivered: retried", {bad, ok, ok}, 0, nullptr, 0, 1, RelayFinish::kRetry},
        {"... until maxretry", {bad, ok, ok}, 0, nullptr, 5, 1, RelayFinish::kFail},
        {"every recipient refused for good", {bad, bad, bad}, 0, nullptr, 0, 1, RelayFinish::kFail},
        {"every recipient without a connection, mxfailretry on", {comms, comms, comms}, 0, nullptr, 0, 1,
         RelayFinish::kRetry},
        {"every recipient without a connection, mxfailretry off", {comms, comms, comms}, 0, nullptr, 0, 0,
         RelayFinish::kFail},
        {"one without a connection, one given up, mxfailretry off", {comms, gone, ok}, 0, nullptr, 0, 0,
         RelayFinish::kRetry},
        {"a system message retries three times whatever maxretry says", {gone}, 0, "deliveryndr", 2, 1,
         RelayFinish::kRetry},
        {"... and fails at the third", {gone}, 0, "deliveryndr", 3, 1, RelayFinish::kFail},
        {"an ordinary message at the same count still retries", {gone}, 0, nullptr, 3, 1, RelayFinish::kRetry},
    };
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = RelayMessage("ann@origin.test", {"a@x.test", "b@x.test", "c@x.test"});
        const char* recipients[] = {"a@x.test", "b@x.test", "c@x.test"};
        for (size_t i = 0; i < c.results.size(); ++i)
            message->results.emplace_back(recipients[i], "text", c.results[i]);
        message->allDelivered = c.allDelivered;
        message->retryCount = c.retryCount;
        // Ordinary rows leave systype unset, since its presence is what brings the system
        // message's own limit of three into play instead of the 5 passed below.
        if (c.systemType)
            message->SetMeta("systype", c.systemType);
        EXPECT_EQ(DecideFinish(*message, c.mxFailRetry, 5), c.expected);
    }
    auto none = RelayMessage("ann@origin.test", {});
    EXPECT_EQ(DecideFinish(*none, 1, 5), RelayFinish::kFail) << "a message without recipients fails";
}

// Drives FailRecipients directly on a hand-made current destination, so no connection is needed.
// ScriptedResolver keeps the demotions as "domain host" strings that a test can compare.
class RelayFailureTest : public ::testing::Test {
protected:
    RelayFailureTest() { destinations.log = &log; }

    // Makes the current destination an MX destination of x.test.
    void Current(int32_t hostsLeft, std::vector<std::string> recipients)
    {
        // Replaces whatever destination a former step left, so one test can play several failures
        // in a row.
        destinations.current = std::make_unique<CSMTPDestination>();
        destinations.current->routeType = kRouteMX;
        destinations.current->domain.Set(6, "x.test");
        destinations.current->endpoint.Set("mx1.x.test", 25, 0);
        destinations.current->address.Set(10, "198.18.0.1");
        // The count includes the host being tried now: a failure at 2 leaves another host to try,
        // while a failure at 1 is the last.
        destinations.current->mxHostsLeft = hostsLeft;
        destinations.current->recipients = std::move(recipients);
    }

    // The order of these members matters: destinations is built from routes and resolver, so both
    // must be declared before it. The log comes later and is therefore attached in the
    // constructor's body, when all members exist.
    CRelayRoutes routes;
    ScriptedResolver resolver;
    CRelayDestinations destinations{routes, resolver};
    LinesLog log{"relay", kLogVerbose};
};

// The braces passed to FailRecipients hold the error text and three flags: the connection was
// lost, the server replied, the session was in QUIT or RSET. Here the server replied, which
// settles the recipients although three MX hosts are left: another host isn't tried, and this one
// isn't demoted because its connection worked.
TEST_F(RelayFailureTest, AReplyFailsTheOpenRecipientsOfTheDestination)
{
    auto message = RelayMessage("ann@origin.test", {"a@x.test", "b@x.test", "c@x.test"});
    message->results.emplace_back("a@x.test", "550 no such user", kRecipientFailed);
    Current(3, {"a@x.test", "b@x.test", "c@x.test"});
    FailRecipients(destinations, message.get(), {"451 try later", 0, 1, 0});
    EXPECT_EQ(RenderRouting(destinations, *message),
              " | a@x.test -1 (550 no such user) | b@x.test -2 (451 try later) | c@x.test -2 (451 try later)");
    // The failed destination is given up as the current one, which leaves room for the next to be
    // chosen.
    EXPECT_EQ(destinations.current, nullptr);
    EXPECT_TRUE(log.Has("Email delivery failure <msg1>: Next server responded with error: 451 try later"));
    EXPECT_TRUE(resolver.demoted.empty());
}

// Follows one destination through its last two hosts. The first failure puts it back on the list
// with mxHostsLeft down from 2 to 1 and no results, as the recipients are still open. The second
// finds no host left and gives both recipients -3 with the connection's error.
TEST_F(RelayFailureTest, ALostConnectionTriesTheNextMXHostThenGivesUp)
{
    auto message = RelayMessage("ann@origin.test", {"a@x.test", "b@x.test"});
    Current(2, {"a@x.test", "b@x.test"});
    FailRecipients(destinations, message.get(), {"Couldn't connect to server", 1, 0, 0});
    ASSERT_EQ(destinations.list.size(), 1u);
    EXPECT_EQ(RenderDestination(*destinations.list[0]), "mx x.test = a@x.test,b@x.test");
    EXPECT_EQ(destinations.list[0]->mxHostsLeft, 1);
    EXPECT_TRUE(message->results.empty());
    // The single failure demotes the host twice here, with two recipients on the destination. A
    // change in how demotions are counted shows up in this comparison.
    EXPECT_EQ(resolver.demoted, (std::vector<std::string>{"x.test mx1.x.test", "x.test mx1.x.test"}));

    // Plays the part of routing, which would make the waiting destination current and give it the
    // next host. The list has to be cleared as well, because the move leaves a null entry that the
    // check for an empty list below would count.
    destinations.current = std::move(destinations.list[0]);
    destinations.list.clear();
    destinations.current->endpoint.Set("mx2.x.test", 25, 0);
    FailRecipients(destinations, message.get(), {"Couldn't connect to server", 1, 0, 0});
    EXPECT_TRUE(destinations.list.empty());
    EXPECT_EQ(RenderRouting(destinations, *message),
              " | a@x.test -3 (Couldn't connect to server) | b@x.test -3 (Couldn't connect to server)");

    // In QUIT or RSET nothing is recorded; a non-MX destination gives -3 at once.
    auto other = RelayMessage("ann@origin.test", {"a@y.test"}, "msg2");
    // Five hosts are left, so the missing result below comes from the last flag, not from the
    // hosts having run out.
    Current(5, {"a@y.test"});
    FailRecipients(destinations, other.get(), {"gone", 1, 0, 1});
    EXPECT_TRUE(other->results.empty());
    Current(5, {"a@y.test"});
    // The count of 5 hosts stays set on purpose: it has no say once the route is a smart host, and
    // the recipient is settled on the first failure.
    destinations.current->routeType = kRouteSmartHost;
    FailRecipients(destinations, other.get(), {"gone", 1, 0, 0});
    EXPECT_EQ(RenderRouting(destinations, *other), " | a@y.test -3 (gone)");
}

// Each status has its own label: kRecipientFailed gives "Permanent Failure", kRecipientDeferred
// "Failed (comms)" and kRecipientGivenUp "Failed". Delivered recipients are left out, so four
// results make three lines.
TEST(RelayErrorTextTest, OneLinePerFailedRecipient)
{
    auto message = RelayMessage("ann@origin.test", {"a@x.test", "b@x.test", "c@x.test", "d@x.test"});
    message->results.emplace_back("a@x.test", "550 unknown", kRecipientFailed);
    message->results.emplace_back("b@x.test", nullptr, kRecipientDelivered);
    message->results.emplace_back("c@x.test", "Couldn't connect to server", kRecipientDeferred);
    message->results.emplace_back("d@x.test", "bad or missing domain", kRecipientGivenUp);
    SetDeliveryErrorText(*message);
    EXPECT_STREQ(message->metaValues.Get("error"), "Error: delivery failed"
                                           "\r\n  \ta@x.test - Permanent Failure: 550 unknown"
                                           "\r\n  \tc@x.test - Failed (comms): Couldn't connect to server"
                                           "\r\n  \td@x.test - Failed: bad or missing domain");
    // With no results to list, the text set by an earlier step stands. The hop limit depends on
    // this kind of text: it fails a message that was never tried and so has no recipient errors.
    message->results.clear();
    message->SetMeta("error", "more than 100 hops");
    SetDeliveryErrorText(*message);
    EXPECT_STREQ(message->metaValues.Get("error"), "more than 100 hops");
}

// The processor's side: Submit moves the report from its store into the Queue store.
class QueueingProcessor : public CEmailProcessOwner {
public:
    CLocalDomains domains;
    CSZList admins;
    // Not owned. The fixture points it at its Queue store, and it must be set before Submit is
    // called, which dereferences it.
    CEmailStore* queue = nullptr;
    // Counts calls before their outcome is known, so a test can tell a report that was never
    // submitted from one whose move failed.
    int submitted = 0;

    CLocalDomains* GetLocalDomains() override { return &domains; }
    const char* GetPrimaryDomain() override { return "local.test"; }
    CSZList* GetAdminAddresses() override { return &admins; }
    int Submit(CEmailStore* store, CEmail& email, bool copy) override
    {
        ++submitted;
        // Move returns 0 on success while Submit returns 1, hence the turn-around. A request to
        // copy is refused with 0, and the short circuit then keeps the message from being moved.
        return !copy && store->Move(&email, *queue, false) == 0 ? 1 : 0;
    }
};

class RelayCountingSink : public CRelayCounterSink {
public:
    // Indexed by RelayCounter and summed by amount, starting from zero for each test because the
    // sink is a member of the fixture.
    int64_t counts[kRelayCounterCount] = {};
    void Count(RelayCounter which, int64_t amount) override { counts[which] += amount; }
};

// Seconds, shared by the outcome and the queue through InjectedClock. Time stands still unless a
// test moves it, so periods can be checked to the second. Being global it outlives a test, which
// is why the fixture's constructor sets it back.
int64_t Now = 1000000;
time_t InjectedClock()
{
    return static_cast<time_t>(Now);
}

// Joins a CRelayOutcome and a CRelayQueue over the same five stores in a temporary folder, with
// one log and one clock. Finish takes a message out of the Out store and its report reaches the
// Queue store through the processor's Submit, from where TakeNext can move it to Out again. Tests
// judge by what lies in the stores, the log and the counters.
class RelayStoresTest : public ::testing::Test {
protected:
    RelayStoresTest()
    {
        // The name serves as the key in the map and as the folder's name; Names and Load look a
        // store up by the same word.
        for (const char* name : {"queue", "out", "retry", "error", "sent"}) {
            auto store = std::make_unique<CEmailStore>();
            store->Open(name, folder.Path(name).c_str(), false, -1);
            stores[name] = std::move(store);
        }
        // These are borrowed pointers; the map keeps the ownership. Outcome, report, queue and
        // processor all get theirs from this one set, so they agree on which store is which.
        RelayStores set{stores["queue"].get(), stores["out"].get(), stores["retry"].get(), stores["error"].get(),
                        stores["sent"].get()};
        processor.domains.Parse("local.test");
        processor.admins.AddCopy("postmaster@local.test");
        processor.queue = set.queue;
        ndr.senderAddress.Set(21, "postmaster@local.test");
        // The sizeof of a character array counts its terminating zero, so one is taken off. This
        // holds only while the default is an array; for a pointer it would give the pointer's
        // size.
        ndr.subjectTemplate.Set(static_cast<int32_t>(sizeof kDefaultNDRSubject - 1), kDefaultNDRSubject);
        ndr.messageTemplate.Set(static_cast<int32_t>(sizeof kDefaultNDRMessage - 1), kDefaultNDRMessage);
        admins.AddCopy("admin1@local.test");
        admins.AddCopy("admin2@local.test");
        outcome.stores = set;
        outcome.log = &log;
        outcome.counters = &sink;
        outcome.clock = InjectedClock;
        outcome.report.settings = &ndr;
        outcome.report.processor = &processor;
        outcome.report.workStore = set.out;
        outcome.report.queue = set.queue;
        outcome.report.administrators = &admins;
        outcome.report.forwardAddress = "archive@keep.test";
        queue.stores = set;
        queue.log = &log;
        queue.clock = InjectedClock;
        queue.primaryDomain = "local.test";
        Now = 1000000;
    }

    // A message in the Out store with the given results for a@x.test and b@y.test.
    std::unique_ptr<CStoreEmail> InOut(const std::string& name, std::vector<int32_t> results,
                                       const char* systemType = nullptr)
    {
        auto message = RelayMessage("ann@origin.test", {"a@x.test", "b@y.test"}, name);
        const char* recipients[] = {"a@x.test", "b@y.test"};
        for (size_t i = 0; i < results.size(); ++i)
            message->results.emplace_back(recipients[i], results[i] == kRecipientDelivered ? nullptr : "550 refused",
                                          results[i]);
        if (systemType)
            message->SetMeta("systype", systemType);
        // An ASSERT can't stand here, as it returns without a value and this function has one to
        // return.
        EXPECT_EQ(stores["out"]->Add(message.get()), 0);
        return message;
    }

    std::vector<std::string> Names(const char* store)
    {
        // The names come back sorted, so a test doesn't depend on the order in which the store
        // walks its files. Expected lists must be written in alphabetical order, as in {"due",
        // "never"}.
        std::vector<std::string> names;
        stores[store]->Files().Invalidate();
        for (auto email = stores[store]->GetFirst(); email; email = stores[store]->GetNext())
            names.push_back(email->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<CStoreEmail> Load(const char* store, const std::string& name)
    {
        // Turns the found CEmail into an owned CStoreEmail. The old owner lets go only after the
        // cast has succeeded, so an email of another type is still freed, and both that case and
        // an unknown name return null.
        std::unique_ptr<CEmail> email = stores[store]->FindByName(name.c_str());
        auto* stored = dynamic_cast<CStoreEmail*>(email.get());
        if (!stored)
            return nullptr;
        email.release();
        return std::unique_ptr<CStoreEmail>(stored);
    }

    // Members are destroyed from the last to the first: queue and outcome go before the log, sink
    // and stores they point to, and the folder goes after the stores opened in it. Keep that order
    // when adding members.
    TempFolder folder;
    std::map<std::string, std::unique_ptr<CEmailStore>> stores;
    QueueingProcessor processor;
    CNDRSettings ndr;
    CSZList admins;
    RelayCountingSink sink;
    LinesLog log{"relay", kLogDebug};
    CRelayOutcome outcome;
    CRelayQueue queue;
};

TEST_F(RelayStoresTest, DeliveredMessagesGoToTheSentStoreOrAreDeleted)
{
    auto first = InOut("sent1", {kRecipientDelivered, kRecipientDelivered});
    // The results alone don't mark the message as done; allDelivered is set by hand because no
    // session ran to set it.
    first->allDelivered = 1;
    EXPECT_EQ(outcome.Finish(*first), RelayFinish::kSent);
    EXPECT_TRUE(Names("sent").empty()) << "storesent is off";
    EXPECT_TRUE(Names("out").empty());
    outcome.storeSent = 1;
    auto second = InOut("sent2", {kRecipientDelivered, kRecipientDelivered});
    second->allDelivered = 1;
    outcome.Finish(*second);
    // A system type takes the message out of storeSent's reach: sent3 is deleted although
    // storeSent is on.
    auto alert = InOut("sent3", {kRecipientDelivered, kRecipientDelivered}, "junkalert");
    alert->allDelivered = 1;
    outcome.Finish(*alert);
    EXPECT_EQ(Names("sent"), std::vector<std::string>{"sent2"}) << "system messages only by storesentsys";
    // A bit mask in which the system type's number is the bit's position, so one type can be kept
    // without the others.
    outcome.storeSentSystem = 1 << kSystemEmailJunkAlert;
    auto kept = InOut("sent4", {kRecipientDelivered, kRecipientDelivered}, "junkalert");
    kept->allDelivered = 1;
    outcome.Finish(*kept);
    EXPECT_EQ(Names("sent"), (std::vector<std::string>{"sent2", "sent4"}));
    // All four were sent and counted, though only sent2 and sent4 were kept: the counter doesn't
    // depend on the stores.
    EXPECT_EQ(sink.counts[kRelayEmailSent], 4);
    EXPECT_TRUE(log.Has("Sent email <sent1>"));
}

TEST_F(RelayStoresTest, ARetryKeepsWhatWasDecidedAndForgetsTheRest)
{
    auto message = InOut("retry1", {kRecipientFailed, kRecipientDeferred});
    // Adds the third undelivered status beside the failed and the deferred one. The address
    // needn't be on the envelope, as only the fate of the result is looked at.
    message->results.emplace_back("c@z.test", "no route", kRecipientGivenUp);
    EXPECT_EQ(outcome.Finish(*message), RelayFinish::kRetry);
    EXPECT_EQ(Names("retry"), std::vector<std::string>{"retry1"});
    // Read back from the store, so the checks cover what was written to the file and not the
    // object still in memory. The deferred and given-up results must be gone from it, or the next
    // try would take those recipients as already decided.
    auto back = Load("retry", "retry1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->retryCount, 1);
    EXPECT_EQ(back->lastRetryTime, Now);
    ASSERT_EQ(back->results.size(), 1u) << "only the permanent failure is kept";
    EXPECT_EQ(back->results[0].status, kRecipientFailed);
    EXPECT_TRUE(log.Has("Queuing email <retry1> for retry"));
}

TEST_F(RelayStoresTest, AFailureIsReportedToSenderAdministratorsAndForwardAddress)
{
    // The actions are bits joined together, each adding its own recipients or, for
    // kRetryActionKeepError, the copy in the Error store.
    outcome.report.actions = kRetryActionReportSender | kRetryActionKeepError | kRetryActionReportAdmins |
                             kRetryActionReportForward;
    auto message = InOut("fail1", {kRecipientFailed, kRecipientFailed});
    message->traceFields.SetReturnPath("<bounces@origin.test>");
    EXPECT_EQ(outcome.Finish(*message), RelayFinish::kFail);
    EXPECT_EQ(Names("error"), std::vector<std::string>{"fail1"});
    EXPECT_EQ(sink.counts[kRelayEmailError], 1);
    std::vector<std::string> queued = Names("queue");
    // One report serves sender, administrators and forward address together; four separate
    // messages would fail here.
    ASSERT_EQ(queued.size(), 1u);
    auto report = Load("queue", queued[0]);
    ASSERT_NE(report, nullptr);
    std::vector<std::string> envelope;
    for (int32_t i = 0; i < report->envelope.GetRecipientCount(); ++i)
        envelope.push_back(report->envelope.GetRecipient(i));
    std::sort(envelope.begin(), envelope.end());
    EXPECT_EQ(envelope, (std::vector<std::string>{"admin1@local.test", "admin2@local.test", "archive@keep.test",
                                                  "bounces@origin.test"}));
    EXPECT_STREQ(report->metaValues.Get("systype"), "sendalert");
    std::string path = folder.Path("report.eml");
    ASSERT_EQ(report->SaveAs(path.c_str()), 1);
    // The script prints one line for each value. The body has many lines, so its line ends become
    // "|" and its tabs "~", which keeps the output at five lines.
    std::vector<std::string> parsed = PythonLines(
        "import sys, email\n"
        "from email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "print(m['To'])\n"
        "print(m['Subject'])\n"
        "print(m.get_content_type())\n"
        "print(m['X-TWK-AutoGenerated'])\n"
        "body = m.get_body(('plain',))\n"
        "print(body.get_content().replace('\\r', '').replace('\\n', '|').replace('\\t', '~'))\n",
        {path});
    ASSERT_EQ(parsed.size(), 5u);
    // The To header names the sender and the forward address; the administrators are on the
    // envelope only, so other readers of the report don't see their addresses.
    EXPECT_EQ(parsed[0], "bounces@origin.test, archive@keep.test");
    EXPECT_EQ(parsed[1], "Undeliverable: relay test fail1");
    EXPECT_EQ(parsed[2], "multipart/report");
    EXPECT_EQ(parsed[3], "deliveryndr");
    EXPECT_NE(parsed[4].find("Error: delivery failed|  ~a@x.test - Permanent Failure: 550 refused|  ~b@y.test - "
                             "Permanent Failure: 550 refused"),
              std::string::npos)
        << parsed[4];
}

// The report goes out as the relay sends any queued message: taken from
// the Queue store into the Out store and read in pieces. What is read is
// the whole report, its text part and its delivery status too, as python3's
// email package sees it.
TEST_F(RelayStoresTest, AReportIsSentWithItsText)
{
    outcome.report.actions = kRetryActionReportSender;
    auto message = InOut("fail2", {kRecipientFailed, kRecipientFailed});
    EXPECT_EQ(outcome.Finish(*message), RelayFinish::kFail);
    // Takes the report the way the relay would, so the pieces read below come from a message that
    // has been through both stores.
    std::unique_ptr<CStoreEmail> report = queue.TakeNext();
    ASSERT_NE(report, nullptr);
    std::string sent;
    // ReadChunk ends with null. Each piece is added by its length, without relying on a
    // terminating zero.
    while (std::unique_ptr<CStr> chunk = report->ReadChunk())
        sent.append(chunk->data, static_cast<size_t>(chunk->length));
    const std::string path = folder.Write("sent.eml", sent);
    // The package parses a delivery status into a list of field blocks, the first about the
    // message and then one for each recipient, which is why the script skips block 0. The blocks
    // are printed on one line with spaces between them.
    std::vector<std::string> parsed = PythonLines(
        "import sys, email\n"
        "from email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "print(m.get_content_type())\n"
        "print(*[part.get_content_type() for part in m.iter_parts()])\n"
        "print(m.get_body(('plain',)).get_content().replace('\\r', '').replace('\\n', '|'))\n"
        "status = list(m.iter_parts())[1].get_payload()\n"
        "print(*[b['Final-Recipient'] + '|' + b['Status'] + '|' + b['Diagnostic-Code'] for b in status[1:]])\n",
        {path});
    ASSERT_EQ(parsed.size(), 4u) << sent;
    EXPECT_EQ(parsed[0], "multipart/report");
    EXPECT_EQ(parsed[1], "text/plain message/delivery-status text/rfc822-headers");
    EXPECT_EQ(parsed[3], "rfc822; a@x.test|5.0.0|smtp; 550 refused rfc822; b@y.test|5.0.0|smtp; 550 refused");
    for (const char* failed : {"a@x.test - Permanent Failure: 550 refused", "b@y.test - Permanent Failure: 550 refused"})
        EXPECT_NE(parsed[2].find(failed), std::string::npos) << parsed[2];
}

TEST_F(RelayStoresTest, SystemMessagesGetNoReportAndKeepOnlyByTheirType)
{
    // Both actions are on, so whatever is missing below was held back because of the message's
    // type. Reporting a failed report could otherwise go on without end.
    outcome.report.actions = kRetryActionReportSender | kRetryActionKeepError;
    auto message = InOut("sys1", {kRecipientFailed, kRecipientFailed}, "deliveryndr");
    outcome.Finish(*message);
    EXPECT_TRUE(Names("queue").empty()) << "a failed report is never reported";
    EXPECT_TRUE(Names("error").empty()) << "storeerrorsys has no bit for it";
    // The Error store has a mask of its own, with the type's number as the bit's position. Keeping
    // sys2 through it still doesn't cause a report, as the count of submissions at the end shows.
    outcome.storeErrorSystem = 1 << kSystemEmailDeliveryNDR;
    auto kept = InOut("sys2", {kRecipientFailed, kRecipientFailed}, "deliveryndr");
    outcome.Finish(*kept);
    EXPECT_EQ(Names("error"), std::vector<std::string>{"sys2"});
    EXPECT_EQ(processor.submitted, 0);
}

TEST_F(RelayStoresTest, WithEveryActionOffTheFailureIsStillLoggedWithItsRecipients)
{
    // No bit is set, so the message is neither reported nor kept, and the log line checked below
    // is the only trace left of the failure.
    outcome.report.actions = 0;
    auto message = InOut("quiet1", {kRecipientFailed, kRecipientFailed});
    outcome.Finish(*message);
    EXPECT_TRUE(Names("error").empty());
    EXPECT_TRUE(Names("out").empty());
    EXPECT_TRUE(Names("queue").empty());
    EXPECT_EQ(sink.counts[kRelayEmailError], 1) << "the report was made, and counted, though it went nowhere";
    EXPECT_TRUE(log.Has("Email <quiet1> failed and no delivery report was sent; the email was deleted: Error: "
                        "delivery failed\r\n  \ta@x.test - Permanent Failure: 550 refused\r\n  \tb@y.test - "
                        "Permanent Failure: 550 refused"));
    // A sender without a valid address gets nothing either.
    outcome.report.actions = kRetryActionReportSender;
    auto bounce = InOut("quiet2", {kRecipientFailed, kRecipientFailed});
    bounce->SetSender("");
    outcome.Finish(*bounce);
    EXPECT_TRUE(Names("queue").empty());
}

TEST_F(RelayStoresTest, TheRetryScanRunsOncePerQuarterPeriod)
{
    // The scan itself runs when more than a quarter of this has passed, here 900 s, while a
    // message is due when more than the whole has passed since its last try.
    queue.retryPeriod = 3600;
    // A last try of 0 stands for a message never tried; it gets retry count 0 and is due at once,
    // and the log then says "send" instead of "retry".
    auto add = [this](const std::string& name, int64_t lastRetry) {
        auto message = RelayMessage("ann@origin.test", {"a@x.test"}, name);
        message->lastRetryTime = lastRetry;
        message->retryCount = lastRetry ? 1 : 0;
        EXPECT_EQ(stores["retry"]->Add(message.get()), 0);
    };
    add("never", 0);
    add("recent", Now - 100);
    add("due", Now - 3601);
    // ScanRetries returns how many messages it moved to the queue, or -1 when it isn't yet time to
    // look. "Due" was tried 3601 s ago and "never" not at all; "recent", 100 s old, stays.
    EXPECT_EQ(queue.ScanRetries(), 2) << "the first dispatch scans at once";
    EXPECT_EQ(Names("queue"), (std::vector<std::string>{"due", "never"}));
    EXPECT_TRUE(log.Has("About to retry email <due>, \"relay test due\" (retry 1)"));
    EXPECT_TRUE(log.Has("About to send email <never>, \"relay test never\""));
    Now += 900;
    EXPECT_EQ(queue.ScanRetries(), -1) << "exactly a quarter period later is not yet time";
    // Now 901 s after the first scan, so this one runs and returns 0, not -1. "Recent" was last
    // tried 1001 s ago, well short of 3600.
    Now += 1;
    EXPECT_EQ(queue.ScanRetries(), 0) << "recent is retried 3600 s after its last try";
    // Takes the clock back to the start, then to the last try of "recent" and 3601 s on: 1000901 -
    // 901 - 100 + 3601 = 1003501. That is 2600 s after the previous scan, so the quarter period
    // has passed too.
    Now = Now - 901 - 100 + 3601;
    EXPECT_EQ(queue.ScanRetries(), 1);
    EXPECT_EQ(Names("retry"), std::vector<std::string>{});

    // Both limits become 0 and both comparisons are strict, so nothing happens within the second
    // of the last scan, and one second later the scan runs and the message is due.
    queue.retryPeriod = 0;
    add("zero", Now);
    EXPECT_EQ(queue.ScanRetries(), -1) << "the same second";
    Now += 1;
    EXPECT_EQ(queue.ScanRetries(), 1) << "with no period a retry is due a second later";
}

TEST_F(RelayStoresTest, TheHopLimitTakesLoopsOutOfTheQueue)
{
    // Makes a queued message with the given number of Received lines, which is what the hop limit
    // counts. It is built from raw text because RelayMessage takes no headers.
    auto queued = [this](const std::string& name, int hops, const char* resent) {
        std::string raw;
        for (int i = 0; i < hops; ++i)
            raw += "Received: from hop" + std::to_string(i) + " by mail.local.test; Mon, 1 Jan 2024 00:00:00 +0000\r\n";
        raw += "Subject: hops " + name + "\r\n\r\nbody\r\n";
        CStoreEmail email;
        AttachRaw(email, raw);
        email.SetUID(name.c_str());
        email.SetContentWrite(1);
        email.SetSender("ann@origin.test");
        email.envelope.AddRecipient("a@x.test");
        if (resent)
            email.SetMeta("resent", resent);
        EXPECT_EQ(stores["queue"]->Add(&email), 0);
    };
    // A message is caught once its count reaches the limit: five Received lines are stopped here,
    // and four pass below.
    queue.maxHops = 5;
    queued("loop", 5, nullptr);
    // TakeNext deals with the looping message itself and goes on. As nothing else is queued it
    // returns null, though it did change the stores.
    auto taken = queue.TakeNext();
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(Names("error"), std::vector<std::string>{"loop"});
    EXPECT_STREQ(Load("error", "loop")->metaValues.Get("error"), "more than 5 hops during delivery. Suspected looping.");
    EXPECT_TRUE(log.Has("Email 'hops loop' (loop) has more than 5 hops during delivery. Suspected looping. Email put "
                        "into Error store."));

    queued("under", 4, nullptr);
    taken = queue.TakeNext();
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken->GetName(), "under");
    EXPECT_EQ(Names("out"), std::vector<std::string>{"under"});

    // With this on, a message marked as resent passes in spite of seven lines against a limit of
    // 5. Its old Received lines are dropped, so it starts again with a count of zero.
    queue.removeHops = 1;
    queued("resent", 7, "yes");
    taken = queue.TakeNext();
    ASSERT_NE(taken, nullptr) << "a resent message goes once more";
    EXPECT_EQ(taken->traceFields.CountReceivedLines(), 0) << "its own Received: lines dropped";

    queue.storeErrors = 0;
    queued("dropped", 9, nullptr);
    EXPECT_EQ(queue.TakeNext(), nullptr);
    EXPECT_TRUE(Names("queue").empty());
    EXPECT_EQ(Names("error"), std::vector<std::string>{"loop"});
    // The number in the text is the message's own count, 9, not the limit of 5. For "loop" above
    // the two happened to be equal.
    EXPECT_TRUE(log.Has("Email 'hops dropped' (dropped) has more than 9 hops during delivery. Suspected looping. "
                        "Email deleted."));
}

TEST_F(RelayStoresTest, MessagesToTakeFirstGoBeforeTheRestAndOnce)
{
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(stores["queue"]->Add(RelayMessage("ann@origin.test", {"a@x.test"}, "q" + std::to_string(i)).get()), 0);
    // The names are taken in the order given, not in the order of the folder, and one that isn't
    // in the queue is passed over without ending the run.
    queue.TakeFirst({"q7", "gone", "q3"});
    std::vector<std::string> taken;
    while (auto message = queue.TakeNext())
        taken.push_back(message->GetName());
    ASSERT_EQ(taken.size(), 10u);
    EXPECT_EQ(taken[0], "q7");
    EXPECT_EQ(taken[1], "q3");
    // Sorting puts equal names side by side, so unique returns the end only if there are none.
    // With ten names taken, q3 and q7 weren't handed out again by the ordinary walk.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
    EXPECT_EQ(Names("out").size(), 10u);
}

// Once a listing found the queue empty, the folder is not listed on every
// call: a file that came without an arrival event (a hard link) stays unseen
// until the watch's safety-net period passes, while a message the stores put
// there is taken on the next call.
TEST_F(RelayStoresTest, AnEmptyQueueIsListedAgainOnArrivalOrAfterTheRescanPeriod)
{
    // This call is part of the set-up: it lists the empty folder, and the queue relies on its
    // watch from then on.
    EXPECT_EQ(queue.TakeNext(), nullptr);
    auto linked = RelayMessage("ann@origin.test", {"a@x.test"}, "linked");
    // The Error store is used to write a complete message file under a proper name; the link then
    // shows the same file in the queue without the store's Add.
    ASSERT_EQ(stores["error"]->Add(linked.get()), 0);
    const std::string source = stores["error"]->Files().GetPathForDocument(linked.get(), false);
    const std::string name = source.substr(source.rfind('/') + 1);
    ASSERT_EQ(link(source.c_str(), (stores["queue"]->Files().Folder() + name).c_str()), 0);
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(queue.TakeNext(), nullptr) << call;
    // The period counts as passed when exactly this many seconds have gone by. The clock isn't
    // moved again, so the two messages further down are found by their arrival.
    Now += CFolderWatch::kRescanSeconds;
    auto taken = queue.TakeNext();
    ASSERT_NE(taken, nullptr) << "the period's listing finds the linked file";
    EXPECT_STREQ(taken->GetName(), "linked");
    EXPECT_EQ(queue.TakeNext(), nullptr);

    for (const char* arriving : {"first", "second"}) {
        auto message = RelayMessage("ann@origin.test", {"a@x.test"}, arriving);
        ASSERT_EQ(stores["queue"]->Add(message.get()), 0);
        taken = queue.TakeNext();
        ASSERT_NE(taken, nullptr) << arriving;
        EXPECT_STREQ(taken->GetName(), arriving);
        EXPECT_EQ(queue.TakeNext(), nullptr) << arriving;
    }
    EXPECT_EQ(Names("out"), (std::vector<std::string>{"first", "linked", "second"}));
}

// Messages renamed into the queue by another thread while TakeNext walks
// it are each taken once, with the clock standing (no rescan): an arrival
// that a walk need not show has the folder listed again at the walk's end.
TEST_F(RelayStoresTest, MessagesRenamedInWhileTheQueueIsWalkedAreAllTakenOnceWithoutARescan)
{
    BackgroundRenames::Moves moves;
    std::set<std::string> expected;
    for (int i = 0; i < 80; ++i) {
        const std::string id = "moved" + std::to_string(i);
        auto message = RelayMessage("ann@origin.test", {"a@x.test"}, id);
        // All files are written first and only renamed later, so the other thread does nothing but
        // move complete files within the temporary folder.
        ASSERT_EQ(stores["error"]->Add(message.get()), 0);
        const std::string from = stores["error"]->Files().GetPathForDocument(message.get(), false);
        moves.emplace_back(from, stores["queue"]->Files().Folder() + from.substr(from.rfind('/') + 1));
        expected.insert(id);
    }
    // Makes the queue list its empty folder and start watching before the first file moves.
    EXPECT_EQ(queue.TakeNext(), nullptr);
    BackgroundRenames mover(std::move(moves));
    // A multiset keeps duplicates, so the comparison at the end catches a message taken twice as
    // well as one missed.
    std::multiset<std::string> taken;
    while (!mover.Done()) {
        if (auto message = queue.TakeNext())
            taken.insert(message->GetName());
        else
            sched_yield();
    }
    // The rest may be drained only after the thread has ended; before that, a null from TakeNext
    // could mean that the next file hadn't been moved yet.
    mover.Join();
    // Every arrival is told by now: the first call that finds nothing comes
    // after a listing that began once the last one was taken.
    while (auto message = queue.TakeNext())
        taken.insert(message->GetName());
    EXPECT_EQ(taken, std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_TRUE(Names("queue").empty());
}

// A message renamed into the queue before a listing begins, whose event the
// loop reads only once the walk goes on, is both shown by the walk and named
// by the watch: it is taken once (the name whose file the walk took is
// passed over), and a message named after the walk is taken by its name.
TEST_F(RelayStoresTest, AMessageShownByAWalkAndNamedDuringItIsTakenOnce)
{
    EXPECT_EQ(queue.TakeNext(), nullptr);
    // Asking for the handle hands the watch over to the loop: from here TakeNext leaves arrivals
    // unread until OnHandleReady is called, which lets the test choose the moment.
    ASSERT_GE(queue.WaitHandle(), 0);
    std::multiset<std::string> expected{"both", "later"};
    auto renameIn = [&](const std::string& id) {
        auto message = RelayMessage("ann@origin.test", {"a@x.test"}, id);
        ASSERT_EQ(stores["error"]->Add(message.get()), 0);
        const std::string from = stores["error"]->Files().GetPathForDocument(message.get(), false);
        ASSERT_EQ(rename(from.c_str(), (stores["queue"]->Files().Folder() + from.substr(from.rfind('/') + 1)).c_str()),
                  0);
    };
    // Four more messages, so that the walk still has files ahead of it after the first one is
    // taken.
    for (int i = 0; i < 4; ++i) {
        const std::string id = "walked" + std::to_string(i);
        ASSERT_EQ(stores["queue"]->Add(RelayMessage("ann@origin.test", {"a@x.test"}, id).get()), 0);
        expected.insert(id);
    }
    renameIn("both");
    // Arrivals are still unread, so only the rescan period can make the next call list the folder.
    // That listing shows "both" while its event is still waiting.
    Now += CFolderWatch::kRescanSeconds;
    std::multiset<std::string> taken;
    auto first = queue.TakeNext();
    ASSERT_NE(first, nullptr) << "the period's listing";
    taken.insert(first->GetName());
    EXPECT_EQ(queue.OnHandleReady(), 1) << "the loop reads the arrivals while the walk goes on";
    renameIn("later");
    // Twenty calls are more than the six messages need, so a second delivery of the same name
    // would have room to show. The watch is drained on each pass to let the name "later" through.
    for (int call = 0; call < 20; ++call) {
        if (auto message = queue.TakeNext())
            taken.insert(message->GetName());
        queue.OnHandleReady();
    }
    EXPECT_EQ(taken, expected);
    // The multiset is sorted, as the names from the store are, so the two can be compared
    // directly.
    EXPECT_EQ(Names("out"), std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_TRUE(Names("queue").empty());
}

// Once a loop serves the queue's watch, TakeNext no longer reads it: a
// message queued is left for the loop's drain of the watch (which says it
// made work) and taken after it; until the watch exists there is no handle.
TEST_F(RelayStoresTest, AWatchServedByTheLoopIsReadOnlyByTheLoop)
{
    // Before the first TakeNext there is no watch: the handle is -1 and a drain reports no work,
    // so a loop may ask this early.
    EXPECT_EQ(queue.WaitHandle(), -1);
    EXPECT_EQ(queue.OnHandleReady(), 0);
    EXPECT_EQ(queue.TakeNext(), nullptr);
    const int handle = queue.WaitHandle();
    ASSERT_GE(handle, 0);
    for (const char* arriving : {"first", "second"}) {
        auto message = RelayMessage("ann@origin.test", {"a@x.test"}, arriving);
        ASSERT_EQ(stores["queue"]->Add(message.get()), 0);
        // Several calls, so that a watch read late would be noticed as well as one read at once.
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(queue.TakeNext(), nullptr) << arriving << ": taken before the loop drained the watch";
        // The handle becomes readable when something arrives. Waiting up to 5 s allows for a slow
        // machine and shows that a loop sleeping on it would be woken.
        pollfd ready{handle, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1) << arriving;
        EXPECT_EQ(queue.OnHandleReady(), 1) << arriving;
        auto taken = queue.TakeNext();
        ASSERT_NE(taken, nullptr) << arriving;
        EXPECT_STREQ(taken->GetName(), arriving);
        EXPECT_EQ(queue.TakeNext(), nullptr) << arriving;
        // The first drain emptied the watch, so a second one reports 0; a loop that trusts the
        // return value doesn't keep running without work.
        EXPECT_EQ(queue.OnHandleReady(), 0) << arriving << ": nothing more arrived";
    }
}

}  // namespace
