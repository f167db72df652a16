// Relay routing: every way a recipient finds its server, as one table of
// messages and the destinations they make; the order destinations start in,
// one connection per endpoint, and a message whose look-ups all fail at once
// finishing instead of reconnecting.
#include "message/local_domains.h"
#include "smtp/relay/relay_routes.h"

#include "tests/smtp/relay_route_fixture.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// One row of the routing table. A row is filled by position, so a new field belongs at the end,
// with a default; rows that stop after the expected text then keep compiling with their meaning
// unchanged.
struct RouteCase {
    const char* name;
    std::string sender;
    std::vector<std::string> recipients;
    std::string expected;
    bool smartHost = false;      // smart.example:465 with SSL
    bool noMailServer = false;   // the mail server's host is empty
    std::vector<std::pair<std::string, std::string>> meta = {};
    std::vector<std::string> recipientRoutes = {};  // "recipient host port"
    std::vector<std::string> delivered = {};        // recipients already delivered
};

// The rows lean on the domain routes, the sender file and the local domains that the fixture sets
// up, so a change there changes the texts expected here. Ports show the default: "bare.test :
// plainhost" has none and "later.test:relay.example:0" has zero, and both come out as 25, as does
// a ForcePort of "0".
const RouteCase kRouteCases[] = {
    {"recipients of one domain share a destination, single-recipient domains go apart",
     "ann@origin.test",
     {"a@x.test", "b@x.test", "c@single.test", "d@Single.test", "e@y.test", "f@x.test"},
     "mx x.test = a@x.test,b@x.test,f@x.test; mx single.test = c@single.test; mx Single.test = d@Single.test; "
     "mx y.test = e@y.test"},
    {"domain routes with and without a port, and one without a server",
     "ann@origin.test",
     {"r@routed.test", "s@ROUTED.test", "p@bare.test", "e@empty.test", "q@later.test"},
     "domainroute relay.example:2526 = r@routed.test,s@ROUTED.test; domainroute plainhost:25 = p@bare.test; "
     "domainroute relay.example:25 = q@later.test"
     " | e@empty.test -2 (Domain route matched but no server specified)"},
    {"local domains go to the mail server, also with a smart host; others share the smart host",
     "ann@origin.test",
     {"l@local.test", "x@x.test", "y@y.test", "w@sub.wild-local.test"},
     "mailserver mail.local:2525 = l@local.test,w@sub.wild-local.test; smarthost smart.example:465 ssl = "
     "x@x.test,y@y.test",
     true},
    {"local mail without a mail server, and recipients without a domain",
     "ann@origin.test",
     {"l@local.test", "nodomain", "x@x.test"},
     "mx x.test = x@x.test | l@local.test -2 (Email for mailserver, but no mailserver specified) | nodomain -2 (bad "
     "or missing domain for recipient)",
     false,
     true},
    {"a forced server takes every recipient, a recipient route wins over it",
     "ann@origin.test",
     {"a@x.test", "l@local.test", "r@routed.test", "o@y.test"},
     "forced forced.example:25 = a@x.test,l@local.test,r@routed.test; recipient route own.example:2600 = o@y.test",
     false,
     false,
     {{"ForceServer", "forced.example"}, {"ForcePort", "0"}},
     {"o@y.test own.example 2600"}},
    {"an exact sender route takes everything, with AUTH LOGIN",
     "Boss@Corp.test",
     {"a@x.test", "l@local.test", "r@routed.test"},
     "boss@corp.test sender route senderhost.test:587 LOGIN bossuser = a@x.test,l@local.test,r@routed.test",
     true},
    {"a wildcard sender route with a sixth field plain uses AUTH PLAIN",
     "anyone@wild.test",
     {"a@x.test"},
     "*@wild.test sender route senderwild.test:25 PLAIN wilduser = a@x.test"},
    {"an exact route wins over a wildcard one; empty fields move the rest up",
     "nocred@wild.test",
     {"a@x.test"},
     "nocred@wild.test sender route nocredhost.test:26 = a@x.test"},
    {"recipients with a result are not routed again",
     "ann@origin.test",
     {"a@x.test", "b@y.test"},
     "mx y.test = b@y.test | a@x.test 0 ()",
     false,
     false,
     {},
     {},
     {"a@x.test"}},
};

// Gives each test its own routes, a resolver that answers from what the test scripts into it, and
// a log whose lines can be searched. No test here needs a real name server or connection: the
// tests call the routing steps themselves and play the session's part between them.
class RelayRoutesTest : public ::testing::Test {
protected:
    // Builds one configuration that has every kind of route except the smart host, which tests add
    // when they want it. The log is a member, so it exists by the time the sender file is loaded
    // into the routes here.
    RelayRoutesTest()
    {
        local.Parse("local.test");
        local.AddWildcard("*.wild-local.test");
        // The routes keep a pointer to the local domains, so that object must outlive them. The
        // order of the members sees to it: local is declared before routes and is therefore
        // destroyed after it.
        routes.localDomains = &local;
        routes.mailServer.Set("mail.local", 2525, 0);
        // Items are parted by commas, with blanks around names allowed. "empty.test:" names a
        // domain but no server, and its recipients fail with -2 instead of falling through to an
        // MX look-up.
        routes.SetDomainRoutes("routed.test:relay.example:2526,  bare.test : plainhost ,empty.test:,noitem,"
                               "later.test:relay.example:0");
        routes.SetSingleRecipientDomains("single.test, *.alone.test");
        // The lines mix commas with tabs and different line ends on purpose. In the nocred line
        // the empty fields drop out, leaving pattern, host and 26, which is why its row expects
        // port 26 and no credentials. The last line has two fields, fewer than the three a route
        // needs.
        std::string file = folder.Write("senders.txt",
                                        "boss@corp.test,senderhost.test,587,bossuser,secret\r\n"
                                        "\n"
                                        "*@wild.test\tsenderwild.test\t25\twilduser\tpw\tplain\n"
                                        "nocred@wild.test,,nocredhost.test,,26\r"
                                        "short.test,onlyhost\n");
        // Readable by the owner alone, or loading would put a line about other users reading the
        // file into the log.
        chmod(file.c_str(), 0600);
        routes.senderRoutes.Load(file.c_str(), &log);
    }

    TempFolder folder;
    CLocalDomains local;
    CRelayRoutes routes;
    // Answers are looked up by name: mx by domain, a by host. A test may change an answer between
    // two steps, which is how a look-up that was waiting comes to finish.
    ScriptedResolver resolver;
    LinesLog log{"relay", kLogDebug};
};

// Runs each row through Choose, which only assigns recipients to destinations; no look-up is
// scripted because none is needed to compare the routing.
TEST_F(RelayRoutesTest, EveryRouteOfARecipientAsOneTable)
{
    // All rows share the fixture's one routes object, so whatever a row changes in it has to be
    // set again for the next. That is why both branches for the smart host are there and why the
    // mail server is set even in rows that don't mention it.
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.name);
        if (c.smartHost)
            routes.smartHost.Set("smart.example", 465, 1);
        else
            routes.ClearSmartHost();
        routes.mailServer.Set(c.noMailServer ? "" : "mail.local", 2525, 0);
        auto message = RelayMessage(c.sender, c.recipients);
        for (const auto& [name, value] : c.meta)
            message->SetMeta(name.c_str(), value.c_str());
        for (const std::string& route : c.recipientRoutes) {
            std::string recipient = route.substr(0, route.find(' '));
            std::string rest = route.substr(route.find(' ') + 1);
            message->metaValues.AddRecipientRoute(recipient.c_str(), rest.substr(0, rest.find(' ')).c_str(),
                                       std::stoi(rest.substr(rest.find(' ') + 1)));
        }
        // The result has to be there before Choose runs, since having one is what keeps the
        // recipient out of the destinations.
        for (const std::string& recipient : c.delivered)
            message->results.emplace_back(recipient.c_str(), nullptr, kRecipientDelivered);
        CRelayDestinations destinations(routes, resolver);
        destinations.log = &log;
        destinations.Choose(*message);
        EXPECT_EQ(RenderRouting(destinations, *message), c.expected);
        destinations.Choose(*message);
        EXPECT_EQ(RenderRouting(destinations, *message), c.expected) << "routing runs once per message";
    }
    // The log collects over all rows, so this line, left by the row without a mail server, is
    // still found after the loop.
    EXPECT_TRUE(log.Has("Could not deliver <msg1> to recipient <l@local.test> (Email for mailserver, but no "
                        "mailserver specified), please check your configuration"));
}

// Follows one message through three destinations, made in the order of its recipients:
// routed.test, x.test, bare.test. They start from the end, so bare.test is first; x.test comes
// next but is still waiting, so routed.test overtakes it and x.test is finished last.
TEST_F(RelayRoutesTest, DestinationsStartLastFirstAndPassOverWaitingLookups)
{
    auto message = RelayMessage("ann@origin.test", {"r@routed.test", "a@x.test", "p@bare.test"});
    resolver.mx["x.test"] = {kDnsWaiting, {}};
    CRelayDestinations destinations(routes, resolver);
    CHostPort endpoint;
    int close = 0;
    // The third argument tells Process whether a connection is open. With 0 a new destination is
    // answered by kConnect; with 1 and another endpoint, by kQuit, so that the old connection is
    // ended first.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kConnect);
    EXPECT_EQ(RenderDestination(*destinations.current), "domainroute plainhost:25 = p@bare.test");
    // Plays the session's part: an index of 1 is past the single recipient, so the next Process
    // sees this destination as done and looks for another.
    destinations.current->nextIndex = 1;
    message->results.emplace_back("p@bare.test", nullptr, kRecipientDelivered);
    // Clears the mark that the endpoint has changed, as after connecting to it. Later changes can
    // then be told from this one.
    endpoint.ClearChanged();
    // The MX domain is still waiting: the domain route before it starts.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kQuit);
    // Already the new destination, although the step said kQuit: current moves on before the old
    // connection is closed.
    EXPECT_EQ(RenderDestination(*destinations.current), "domainroute relay.example:2526 = r@routed.test");
    destinations.current->nextIndex = 1;
    message->results.emplace_back("r@routed.test", nullptr, kRecipientDelivered);
    // Only the waiting MX look-up is left, so there is nothing to start. The call is repeated to
    // show that asking again neither finishes the message nor loses the destination.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kWaitMX);
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kWaitMX);
    resolver.mx["x.test"] = {kDnsOk, {"mx1.x.test", "mx2.x.test"}};
    resolver.a["mx1.x.test"] = {kDnsOk, "198.18.0.7, 198.18.0.8"};
    resolver.pick = 1;
    // The MX host is named first, its address asked on the next step.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kWaitMX);
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kConnect);
    EXPECT_STREQ(endpoint.host.data, "198.18.0.8") << "one of two addresses, by the random pick";
    // Both MX hosts still count, the one now being tried included.
    EXPECT_EQ(destinations.current->mxHostsLeft, 2);
    destinations.current->nextIndex = 1;
    message->results.emplace_back("a@x.test", nullptr, kRecipientDelivered);
    // Each recipient has its result by now, yet the flag is still 0: it is the Process call that
    // finds nothing left which sets it.
    EXPECT_EQ(message->allDelivered, 0);
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kFinished);
    EXPECT_EQ(message->allDelivered, 1);
}

TEST_F(RelayRoutesTest, OneEndpointOneConnection)
{
    // Two recipients of a single-recipient domain whose MX host is one address.
    auto message = RelayMessage("ann@origin.test", {"a@single.test", "b@single.test", "c@other.test"});
    resolver.mx["single.test"] = {kDnsOk, {"198.18.0.9"}};
    resolver.mx["other.test"] = {kDnsOk, {"198.18.0.10"}};
    // Chosen by the domain of the sender, here origin.test, not by that of a recipient. The
    // address becomes the local end of the connection.
    routes.SetSenderDomainBinds("origin.test:198.18.0.100");
    CRelayDestinations destinations(routes, resolver);
    CHostPort endpoint;
    int close = 0;
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kConnect);
    EXPECT_STREQ(endpoint.host.data, "198.18.0.10");
    EXPECT_EQ(endpoint.port, 25) << "an MX host given as an address is dialled on port 25";
    EXPECT_STREQ(endpoint.bindAddress.data, "198.18.0.100");
    endpoint.ClearChanged();  // connected
    // No result is recorded in this test: moving the index past the recipients is enough for
    // Process to go on to the next destination.
    destinations.current->nextIndex = 1;
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kQuit);
    // The endpoint is filled in along with kQuit, so the session knows where to connect once the
    // old connection is gone.
    EXPECT_STREQ(endpoint.host.data, "198.18.0.9");
    endpoint.ClearChanged();  // connected anew after QUIT
    destinations.current->nextIndex = 1;
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kMailFrom)
        << "the second destination of the same endpoint goes on at MAIL FROM";
    EXPECT_EQ(destinations.current->recipients, std::vector<std::string>{"a@single.test"});
    // A destination with recipients left to send carries on where it is.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kNext);
}

// A look-up that fails closes the connection: the destination started in
// the same step connects anew even to the endpoint the connection had.
TEST_F(RelayRoutesTest, AFailedLookupClosesTheConnectionForTheNextDestination)
{
    // The destination for loop.test is made last and so is tried first. It fails at once, and the
    // same call goes on to bare.test.
    auto message = RelayMessage("ann@origin.test", {"p@bare.test", "a@loop.test"});
    // An MX host given as a loopback address needs no address look-up, so the failure comes within
    // the first step.
    resolver.mx["loop.test"] = {kDnsOk, {"127.0.0.9"}};
    CRelayDestinations destinations(routes, resolver);
    CHostPort endpoint;
    // Makes the open connection look as if it already led to plainhost:25, the very endpoint
    // bare.test is about to ask for. Without the failed look-up this would go on at kMailFrom, as
    // in OneEndpointOneConnection; the failure turns it into kConnect.
    endpoint.Set("plainhost", 25, 0);
    endpoint.ClearChanged();
    int close = 0;
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 1, close), RelayRouteStep::kConnect);
    EXPECT_EQ(close, 1);
    EXPECT_EQ(RenderDestination(*destinations.current), "domainroute plainhost:25 = p@bare.test");
}

// The two flags describe the current destination, so they must change over when the next one
// starts. The recipient outside the local domains was listed last and goes first, to the smart
// host; the local one follows, to the mail server.
TEST_F(RelayRoutesTest, TheMailServerAndSmartHostAreKnownByTheirEndpoint)
{
    routes.smartHost.Set("smart.example", 465, 1);
    auto message = RelayMessage("ann@origin.test", {"l@local.test", "x@x.test"});
    CRelayDestinations destinations(routes, resolver);
    CHostPort endpoint;
    int close = 0;
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kConnect);
    EXPECT_EQ(endpoint.ssl, 1);
    EXPECT_EQ(destinations.toSmartHost, 1);
    EXPECT_EQ(destinations.toMailServer, 0);
    destinations.current->nextIndex = 1;
    // No connection is reported as open, so the change of server gives kConnect and not kQuit.
    EXPECT_EQ(destinations.Process(message.get(), endpoint, 0, close), RelayRouteStep::kConnect);
    EXPECT_EQ(destinations.toSmartHost, 0);
    EXPECT_EQ(destinations.toMailServer, 1);
}

// When every look-up fails at once (here the best MX host points into the
// loopback range: this machine, so the host after it is not tried and
// neither is demoted), the session finishes: it neither connects nor waits.
TEST_F(RelayRoutesTest, NoDestinationStartedAndNoLookupWaitingFinishesTheMessage)
{
    // Both recipients share one destination, so a single failed look-up has to leave a result for
    // each of them.
    auto message = RelayMessage("ann@origin.test", {"a@loop.test", "b@loop.test"});
    resolver.mx["loop.test"] = {kDnsOk, {"in1.loop.test", "in2.loop.test"}};
    resolver.a["in1.loop.test"] = {kDnsOk, "127.0.0.2"};
    resolver.a["in2.loop.test"] = {kDnsOk, "127.3.4.5, 127.0.0.1"};
    CRelayDestinations destinations(routes, resolver);
    destinations.log = &log;
    CHostPort endpoint;
    // Must come through unchanged: a destination that fails in its look-up does not write its host
    // into the session's endpoint. The last two checks compare with this.
    endpoint.Set("198.18.0.1", 25, 0);  // the previous destination's
    endpoint.ClearChanged();
    int close = 0;
    RelayRouteStep step = RelayRouteStep::kNext;
    // Naming the MX host and asking for its address may take separate steps, so finishing is
    // allowed several. The limit makes a session that would wait for ever fail the test instead of
    // hanging it.
    for (int i = 0; i < 6 && step != RelayRouteStep::kFinished; ++i)
        step = destinations.Process(message.get(), endpoint, 1, close);
    EXPECT_EQ(step, RelayRouteStep::kFinished);
    EXPECT_EQ(close, 1);
    EXPECT_EQ(message->allDelivered, 0);
    // Nothing stands before the first " | ", as no destination is left. The text names
    // in1.loop.test, the host that decided the failure.
    EXPECT_EQ(RenderRouting(destinations, *message),
              " | a@loop.test -3 (MX Lookup failed: mail loops back to myself (host in1.loop.test is this machine))"
              " | b@loop.test -3 (MX Lookup failed: mail loops back to myself (host in1.loop.test is this machine))");
    EXPECT_TRUE(resolver.demoted.empty());
    EXPECT_STREQ(endpoint.host.data, "198.18.0.1");
    EXPECT_EQ(endpoint.changed, 0);
}

// Calls Lookup directly on destinations built by hand, without Choose or Process. The first table
// covers the step that asks for MX hosts, the second the step that asks for the address of a host
// already named.
TEST_F(RelayRoutesTest, LookupOutcomes)
{
    // One answer to the MX question and what a single Lookup call makes of it. The domain is
    // d.test in all rows.
    struct LookupCase {
        const char* name;
        ScriptedResolver::MX mx;
        std::map<std::string, ScriptedResolver::A> a;
        int expected;
        std::string address;  // or the error text when failed
        std::string host;     // the endpoint's host afterwards
    };
    // An MX host that is already an address is ready at once and leaves the endpoint's host empty.
    // A name is only noted, with the result still waiting. A failed MX query falls back to d.test
    // itself as the host, but an answer that is good and empty is a failure.
    const LookupCase cases[] = {
        {"first MX host is an address", {kDnsOk, {"198.18.0.3", "mx.d.test"}}, {}, kRelayLookupReady, "198.18.0.3", ""},
        {"first MX host is a loopback address", {kDnsOk, {"127.0.0.1"}}, {}, kRelayLookupLoops,
         "MX Lookup failed: mail loops back to myself (host 127.0.0.1 is this machine)", "127.0.0.1"},
        {"first MX host is an interface's address", {kDnsOk, {"198.18.0.77", "mx.d.test"}}, {}, kRelayLookupLoops,
         "MX Lookup failed: mail loops back to myself (host 198.18.0.77 is this machine)", "198.18.0.77"},
        {"MX host named, address later", {kDnsOk, {"mx.d.test"}}, {}, kRelayLookupWaiting, "", "mx.d.test"},
        {"MX waiting", {kDnsWaiting, {}}, {}, kRelayLookupWaiting, "", ""},
        {"MX error: the domain as host", {kDnsServerFailure, {}}, {}, kRelayLookupWaiting, "", "d.test"},
        {"MX ok but empty", {kDnsOk, {}}, {}, kRelayLookupFailed,
         "MX Lookup failed: error looking up mx hosts for domain d.test", ""},
    };
    // The names this machine goes by. One is written with capitals and a closing dot, to be
    // matched later by "quarn.EXAMPLE", which has neither the same case nor the dot.
    routes.self.SetNames({"Quarn.Example.", "local.test", ""});
    ASSERT_TRUE(routes.self.AddAddress("198.18.0.77"));
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        resolver.mx["d.test"] = c.mx;
        CRelayDestinations destinations(routes, resolver);
        destinations.log = &log;
        CSMTPDestination destination;
        destination.routeType = kRouteMX;
        // The first argument is the length of the text: d.test has 6 characters.
        destination.domain.Set(6, "d.test");
        std::string error;
        EXPECT_EQ(destinations.Lookup(destination, error), c.expected);
        // The data pointer is null while no address has been found, and a std::string must not be
        // made from null.
        const std::string address = destination.address.data ? destination.address.data : "";
        // Picks what the address column means for this row: the error after a failure or a loop,
        // otherwise the address, which is empty while waiting.
        EXPECT_EQ(c.expected == kRelayLookupFailed || c.expected == kRelayLookupLoops ? error : address, c.address);
        EXPECT_EQ(std::string(destination.endpoint.host.data ? destination.endpoint.host.data : ""), c.host);
        // A look-up that loops is left out, as its host is only there to be named in the error.
        if (!c.host.empty() && c.expected != kRelayLookupLoops)
            EXPECT_EQ(destination.endpoint.port, 25);
    }
    // Left by the row with the server failure. The fallback itself succeeds quietly, so the log is
    // where the failed MX query can be seen.
    EXPECT_TRUE(log.Has("MX Lookup failed for domain d.test (" + std::string(DNSResultText(kDnsServerFailure)) +
                        "), so attempting to send to domain as host, as per RFC974"));

    // A host is this machine by its name (without case, a trailing dot
    // ignored: no address is asked for) or by any of its addresses.
    const std::string loops = "MX Lookup failed: mail loops back to myself (host h.test is this machine)";
    // One answer to the address question for a host, and the outcome of a single Lookup call.
    struct AnswerCase {
        const char* host;
        ScriptedResolver::A answer;
        int expected;
        std::string text;  // the address, or the error
    };
    // A name must match as a whole: mx.local.test is not this machine although local.test is. An
    // empty response and a name error both fail, but with different texts, so the two cases stay
    // distinguishable in a recipient's result.
    const AnswerCase answers[] = {
        {"h.test", {kDnsOk, "198.18.0.4"}, kRelayLookupReady, "198.18.0.4"},
        {"h.test", {kDnsOk, "198.18.0.4, 198.18.0.5"}, kRelayLookupReady, "198.18.0.5"},
        {"h.test", {kDnsOk, "198.18.0.5, 127.0.0.9"}, kRelayLookupLoops, loops},
        {"h.test", {kDnsOk, "127.1.1.1"}, kRelayLookupLoops, loops},
        {"h.test", {kDnsOk, "0.0.0.0"}, kRelayLookupLoops, loops},
        {"h.test", {kDnsOk, "198.18.0.4,198.18.0.77"}, kRelayLookupLoops, loops},
        {"h.test", {kDnsEmptyResponse, ""}, kRelayLookupFailed, "MX Lookup failed: no A record for host h.test"},
        {"h.test", {kDnsNameError, ""}, kRelayLookupFailed, "MX Lookup failed: error looking up IP for host h.test"},
        {"quarn.EXAMPLE", {kDnsOk, "198.18.0.4"}, kRelayLookupLoops,
         "MX Lookup failed: mail loops back to myself (host quarn.EXAMPLE is this machine)"},
        {"local.test.", {kDnsOk, "198.18.0.4"}, kRelayLookupLoops,
         "MX Lookup failed: mail loops back to myself (host local.test. is this machine)"},
        {"mx.local.test", {kDnsOk, "198.18.0.4"}, kRelayLookupReady, "198.18.0.4"},
    };
    // With a pick of 1 the row with two ordinary addresses gives the second, 198.18.0.5. A row
    // with a single address still gives that one, so the pick must not run past the end of the
    // list.
    resolver.pick = 1;
    for (const AnswerCase& c : answers) {
        SCOPED_TRACE(std::string(c.host) + " " + c.answer.text);
        resolver.a[c.host] = c.answer;
        CRelayDestinations destinations(routes, resolver);
        CSMTPDestination destination;
        destination.routeType = kRouteMX;
        // With the host already set, Lookup skips the MX question and asks for the address
        // straight away.
        destination.endpoint.Set(c.host, 25, 0);
        std::string error;
        const int rc = destinations.Lookup(destination, error);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(rc == kRelayLookupReady ? std::string(destination.address.data) : error, c.text);
    }
}

// Checks how one line is split and which parts are optional, by rendering the parsed route back
// into text.
TEST(SenderRouteTest, LinesOfTheSenderRouteFile)
{
    struct LineCase {
        const char* line;
        int accepted;
        const char* rendered;  // pattern host:port mechanism user password
    };
    // Empty fields are dropped before the rest are counted, so ",,," has none, and three are the
    // least accepted. A port that doesn't start with a number becomes 0. A user without a password
    // gives no credentials at all. With both, LOGIN is used unless the sixth field is plain in any
    // case; CRAM-MD5 there still gives LOGIN.
    const LineCase cases[] = {
        {"a@b.test,h.test,25", 1, "a@b.test h.test:25 0  "},
        {"a@b.test,h.test,x25,user", 1, "a@b.test h.test:0 0  "},
        {"a@b.test,h.test,25,user,pass", 1, "a@b.test h.test:25 LOGIN user pass"},
        {"a@b.test,h.test,25,user,pass,CRAM-MD5", 1, "a@b.test h.test:25 LOGIN user pass"},
        {"a@b.test,h.test,25,user,pass,pLaIn", 1, "a@b.test h.test:25 PLAIN user pass"},
        {"a@b.test\t,,h.test,,\t,25,,user,pass", 1, "a@b.test h.test:25 LOGIN user pass"},
        {"a@b.test,h.test", 0, ""},
        {",,,", 0, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        CSenderRoute route;
        ASSERT_EQ(route.Parse(line), c.accepted);
        // A refused line ends here, since its route has nothing worth rendering.
        if (!c.accepted)
            continue;
        // Gives null when the route has no mechanism, which is rendered as "0". User and password
        // are then null as well and add only their blanks, so such a row ends in "0" and two
        // blanks.
        const char* mechanism = AuthMechName(route.credentials.mechanism);
        std::string rendered = route.pattern + " " + route.endpoint.host.data + ":" +
                               std::to_string(route.endpoint.port) + " " + (mechanism ? mechanism : "0") + " " +
                               (route.credentials.user.data ? route.credentials.user.data : "") + " " +
                               (route.credentials.password.data ? route.credentials.password.data : "");
        EXPECT_EQ(rendered, c.rendered);
    }
    // The length is passed along because a view made from the literal alone would end at the NUL
    // byte, and the parser would never be shown it.
    CSenderRoute damaged;
    EXPECT_EQ(damaged.Parse(std::string_view("a@b.test,\0,h.test,25", 21)), 0) << "a NUL byte refuses the line";
}

TEST(SenderRouteTest, ExactBeforeWildcardsFirstWildcardWinsRemoveAndClear)
{
    CSenderRouteTable table;
    // ASSERT_TRUE leaves only this lambda, not the test. The table takes over the route, which
    // must not be used through the pointer afterwards.
    auto add = [&table](const char* line) {
        auto route = std::make_unique<CSenderRoute>();
        ASSERT_TRUE(route->Parse(line));
        table.Add(std::move(route));
    };
    add("*@x.test,first.test,25");
    add("*.test,second.test,25");
    add("Ann@X.test,exact1.test,25");
    add("ann@x.test,exact2.test,25");
    // Find gives null when nothing matches; "none" stands for it so that both outcomes compare as
    // text.
    auto host = [&table](const char* address) {
        const CSenderRoute* route = table.Find(address);
        return route ? std::string(route->endpoint.host.data) : std::string("none");
    };
    EXPECT_EQ(host("ANN@x.TEST"), "exact2.test") << "of equal exact patterns the last added";
    EXPECT_EQ(host("bob@X.test"), "first.test");
    EXPECT_EQ(host("bob@y.test"), "second.test");
    EXPECT_EQ(host("bob@y.org"), "none");
    EXPECT_EQ(host(""), "none");
    EXPECT_EQ(table.Count(), 4);
    // One call removes one route. Of the two equal exact patterns the one added first goes, so
    // exact2.test, which was found before, is still found; the second call takes that one too, and
    // the wildcards come into play.
    EXPECT_EQ(table.Remove("ANN@x.test"), 1);
    EXPECT_EQ(host("ann@x.test"), "exact2.test");
    EXPECT_EQ(table.Remove("ann@x.test"), 1);
    EXPECT_EQ(host("ann@x.test"), "first.test");
    // Takes the pattern itself, again without regard to case. It is not matched as an address, so
    // the wider "*.test" stays and answers next.
    EXPECT_EQ(table.Remove("*@X.test"), 1);
    EXPECT_EQ(host("ann@x.test"), "second.test");
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(host("ann@x.test"), "none");
}

// Works through the life of one file: loaded, unchanged, changed, emptied, missing and back. Load
// may be called at any time and decides by the file's modification time whether to read, so the
// test sets that time by hand and doesn't depend on how fast it runs.
TEST(SenderRouteTest, TheFileIsReadWhenItChangesAndItsReadersAreWatched)
{
    TempFolder folder;
    LinesLog log("relay", kLogDebug);
    CSenderRouteFile file;
    const std::string path = folder.Write("routes.txt", "a@b.test,one.test,25,u,p\n");
    chmod(path.c_str(), 0600);
    file.Load(path.c_str(), &log);
    ASSERT_NE(file.Find("a@b.test"), nullptr);
    EXPECT_STREQ(file.Find("a@b.test")->endpoint.host.data, "one.test");
    EXPECT_TRUE(log.lines.empty());

    // Rewritten with the same time: the table stays as loaded.
    struct stat before {};
    // Keeps the time of the version just loaded, to be put back after the rewrite.
    stat(path.c_str(), &before);
    folder.Write("routes.txt", "a@b.test,two.test,25\n");
    // Access and modification time in that order, both taken with their nanoseconds: any
    // difference could count as a change and reload the file.
    struct timespec times[2] = {before.st_mtim, before.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    file.Load(path.c_str(), &log);
    // The content does differ, so finding one.test shows that the time alone decides.
    EXPECT_STREQ(file.Find("a@b.test")->endpoint.host.data, "one.test");

    // A later time reloads; a file others may read is reported each time.
    times[0].tv_sec += 10;
    times[1].tv_sec += 10;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    chmod(path.c_str(), 0644);
    file.Load(path.c_str(), &log);
    EXPECT_STREQ(file.Find("a@b.test")->endpoint.host.data, "two.test");
    // Exactly one line: the loads before this one, made while the owner alone could read the file,
    // added none.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("can be read by other users"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find(path), std::string::npos);
    std::ifstream kept(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a@b.test,two.test,25\n") << "never rewritten";

    // An empty file, a missing file and no name drop the table.
    folder.Write("routes.txt", "");
    // Moved on by ten more seconds with each rewrite, so that the new version has a time other
    // than the last one loaded. Otherwise the old table could stay and the check would prove
    // nothing.
    times[0].tv_sec += 10;
    times[1].tv_sec += 10;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    file.Load(path.c_str(), &log);
    EXPECT_EQ(file.Table(), nullptr);
    folder.Write("routes.txt", "a@b.test,three.test,25\n");
    times[0].tv_sec += 10;
    times[1].tv_sec += 10;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    file.Load(path.c_str(), &log);
    // Makes sure there is a table again, so that the null after the missing file is due to that
    // file and not left from the empty one.
    ASSERT_NE(file.Table(), nullptr);
    file.Load(folder.Path("missing.txt").c_str(), &log);
    EXPECT_EQ(file.Table(), nullptr);
    // The file has the same time as when it was last read. It is read all the same, so a load that
    // finds no file must also forget the remembered time.
    file.Load(path.c_str(), &log);
    ASSERT_NE(file.Table(), nullptr) << "a file back after it was gone is read again";
    EXPECT_STREQ(file.Find("a@b.test")->endpoint.host.data, "three.test");
    file.Load("", &log);
    EXPECT_EQ(file.Table(), nullptr);
}

}  // namespace
