// The router through the e-mail processor: rules that reroute, extract
// addresses, force a server and tag the message; default destinations,
// retained To:, route ordering, and routing by the language of the text.
#include "mailcore/local_address_table.h"
#include "mailcore/router/router.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Recipients = std::vector<std::string>;

// Keeps the router's log lines in memory so that tests can look for them. The log is made at debug
// level, yet the LogLevel of the [Router] block still decides which lines arrive, as
// TheLogFollowsTheSectionsLevel shows.
class LoggedRouter : public CRouter {
public:
    CLog* CreateLog() override { return new LinesLog("router", kLogDebug); }
};

// Takes the list by value, so the caller's stays as it was. Duplicates are kept: a destination
// added twice makes the comparison fail.
Recipients Sorted(Recipients list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The To: header here is independent of the envelope recipients handed to RouterRun::Go, so a test
// can let the two differ and see which one a route changed.
std::string Raw(const std::string& to, const std::string& subject, const std::string& body)
{
    return "From: Ann <ann@remote.org>\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nMessage-ID: <m@remote.org>\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\n" + body + "\r\n";
}

// One router run: the settings of the [Router] block, one message, and
// what the queue holds afterwards (the message alone, or nothing).
struct RouterRun {
    ProcessFlow flow;
    // Points at the router handed over to flow, so it is usable only after Go has added it and
    // while this run exists.
    LoggedRouter* router = nullptr;
    QueuedEmail result;
    // Stays false when Go stops early, so a test that asserts it does not go on to compare an
    // empty result.
    bool queued = false;

    // Sets up the flow, adds the router, puts in message m1 and runs, in that order. ASSERT_TRUE
    // needs a void function and leaves only Go, not the calling test, which is why the outcome is
    // kept in fields.
    void Go(const std::string& routerSettings, const std::string& raw, const Recipients& recipients,
            const std::string& languageConfig = "", const std::string& logLevel = "Debug")
    {
        // The block header and the level come first, so routerSettings holds bare lines that
        // continue the [Router] block.
        ASSERT_TRUE(flow.SetUp("[Router]\nLogLevel=" + logLevel + "\n" + routerSettings));
        auto made = std::make_unique<LoggedRouter>();
        // Without a configuration of its own a run gets a path that does not exist, so language
        // matching cannot load. The path must be set before the router is moved into the flow.
        made->languageConfigPath = languageConfig.empty() ? "/nonexistent/textcat.cfg" : languageConfig;
        router = flow.Add(std::move(made));
        flow.PutIn("m1", raw, "ann@remote.org", recipients);
        flow.Run();
        auto queue = flow.Queue();
        // The entry is counted before it is read, because operator[] on a map would create an
        // empty m1 and hide that the message was deleted.
        queued = queue.count("m1") != 0;
        if (queued) {
            result = queue["m1"];
            // Sorted here so that tests can compare with Sorted(expected); the order of recipients
            // in the queue is not under test.
            std::sort(result.recipients.begin(), result.recipients.end());
        }
    }
};

TEST(RouterTest, MatchingRuleReroutesAndTagsTheMessage)
{
    RouterRun run;
    run.Go("RouteName0=sales\nRouteRecipient0=sales@local.org\n"
           "RouteRuleName0_0=offers\nRouteRuleSubject0_0=offer\nRouteRuleDestination0_0=Team <team@local.org>\n"
           "RouteRuleSubjectTag0_0=[Offer] <subject>\nRouteRuleContentTag0_0=-- routed by sales\n"
           "RouteRuleHeaderTag0_0= X-Routed \t\nRouteRuleHeaderTagValue0_0=yes\n",
           Raw("sales@local.org, Carl <carl@local.org>", "big offer", "Hello"),
           {"sales@local.org", "sales2@local.org", "carl@local.org"});
    ASSERT_TRUE(run.queued);
    EXPECT_EQ(run.result.recipients, Sorted(Recipients{"sales2@local.org", "carl@local.org", "team@local.org"}));
    // The rewritten message goes through Python's parser, so the test reads decoded headers and
    // text, and zero defects shows that the tags left the message well formed.
    std::vector<PythonRead> read = run.flow.ReadWithPython({run.result.raw});
    EXPECT_EQ(read[0].defects, 0);
    EXPECT_EQ(read[0].Header("Subject"), "[Offer] big offer");
    EXPECT_EQ(read[0].Header("X-Routed"), "yes");
    // The To: addresses come as separate entries of the form name|address. They are compared
    // unsorted: Carl keeps his place and Team is added after him.
    auto to = read[0].headers.equal_range("To-address");
    Recipients toAddresses;
    for (auto it = to.first; it != to.second; ++it)
        toAddresses.push_back(it->second);
    EXPECT_EQ(toAddresses, (Recipients{"Carl|carl@local.org", "Team|team@local.org"}));
    EXPECT_NE(read[0].plain.find("Hello"), std::string::npos);
    std::string plain = read[0].plain;
    // Carriage returns are dropped so that the search for the tag on the line right after "Hello"
    // does not depend on the line ending.
    plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
    EXPECT_NE(plain.find("Hello\n-- routed by sales"), std::string::npos) << plain;
    const LinesLog& log = run.flow.ProcessLog(*run.router);
    // One line names the route, the rule in brackets and each action taken, and it carries the
    // subject as it is after tagging.
    EXPECT_TRUE(log.Has("Router 'sales (offers)' tagged subject and tagged content and added header tag and "
                          "rerouted to Team <team@local.org> '[Offer] big offer' <m1>"))
        << testing::PrintToString(log.lines);
}

TEST(RouterTest, DestinationsRemovalsAndOrdering)
{
    struct Case {
        const char* name;
        const char* settings;
        Recipients recipients;
        Recipients expected;  // empty: the message is deleted
        const char* toHolds;  // a To: address expected in the raw text, or null
        // An address that must be absent from the To: line, or null when this is not checked.
        const char* toLacks;
    } cases[] = {
        {"two recipients routed to one destination add it once",
         "RouteName0=r\nRouteRecipient0=sales\nRouteRuleName0_0=all\nRouteRuleDestination0_0=team@local.org\n",
         {"sales1@local.org", "x@remote.org", "sales2@local.org"}, {"x@remote.org", "team@local.org"}, nullptr,
         nullptr},
        {"Not Configured removes the recipient and adds nothing",
         "RouteName0=r\nRouteRecipient0=drop@local.org\nRouteRuleName0_0=all\n"
         "RouteRuleDestination0_0=Not Configured\n",
         {"drop@local.org", "keep@local.org"}, {"keep@local.org"}, nullptr, "drop@local.org"},
        {"Not Configured on the only recipient leaves nothing to queue",
         "RouteName0=r\nRouteRecipient0=drop@local.org\nRouteRuleName0_0=all\n"
         "RouteRuleDestination0_0=Not Configured\n",
         {"drop@local.org"}, {}, nullptr, nullptr},
        {"kept recipient stays beside the destination",
         "RouteName0=r\nRouteRecipient0=drop@local.org\nRouteOriginalEnable0=1\nRouteRuleName0_0=all\n"
         "RouteRuleDestination0_0=copy@local.org\n",
         {"drop@local.org"}, {"drop@local.org", "copy@local.org"}, "copy@local.org", nullptr},
        {"default destination when no rule matches, added to To:",
         "RouteName0=r\nRouteRecipient0=info@local.org\nRouteDefaultDestination0=desk@local.org\n"
         "RouteRuleName0_0=never\nRouteRuleSubject0_0=no such subject\nRouteRuleDestination0_0=x@local.org\n",
         {"info@local.org"}, {"desk@local.org"}, "desk@local.org", "info@local.org"},
        {"retain To: takes the envelope entry only and adds to the envelope only",
         "RouteName0=r\nRouteRecipient0=info@local.org\nRouteRetainTo0=1\n"
         "RouteDefaultDestination0=desk@local.org\n",
         {"info@local.org"}, {"desk@local.org"}, "info@local.org", "desk@local.org"},
        {"a disabled route does nothing",
         "RouteName0=r\nRouteEnable0=0\nRouteDefaultDestination0=desk@local.org\n", {"info@local.org"},
         {"info@local.org"}, nullptr, nullptr},
        {"a route for other directions does nothing",
         "RouteName0=r\nRouteDirections0=Outbound\nRouteDefaultDestination0=desk@local.org\n",
         {"info@local.org"}, {"info@local.org"}, nullptr, nullptr},
        {"every route is tried without route matching",
         "RouteName0=all\nRouteDefaultDestination0=all@local.org\n"
         "RouteName1=bob\nRouteRecipient1=bob*@*\nRouteDefaultDestination1=bobs@local.org\n",
         {"bob@local.org"}, {"all@local.org", "bobs@local.org"}, nullptr, nullptr},
        {"Best tries the longer pattern first and stops there",
         "RouteMatching=best\nRouteName0=all\nRouteDefaultDestination0=all@local.org\n"
         "RouteName1=bob\nRouteRecipient1=bob*@*\nRouteDefaultDestination1=bobs@local.org\n",
         {"bob@local.org"}, {"bobs@local.org"}, nullptr, nullptr},
        {"Priority tries the lower priority first and stops there",
         "RouteMatching=Priority\nRouteName0=all\nRoutePriority0=1\nRouteDefaultDestination0=all@local.org\n"
         "RouteName1=bob\nRoutePriority1=2\nRouteRecipient1=bob*@*\nRouteDefaultDestination1=bobs@local.org\n",
         {"bob@local.org"}, {"all@local.org"}, nullptr, nullptr},
        {"a recipient that moves into a removed one's place is routed too",
         "RouteName0=r\nRouteRecipient0=a@local.org,b@local.org\nRouteDefaultDestination0=desk@local.org\n",
         {"a@local.org", "b@local.org", "c@local.org"}, {"c@local.org", "desk@local.org"}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run for each case, so that neither settings nor queue entries of the case before
        // can take part.
        RouterRun run;
        run.Go(c.settings, Raw("info@local.org", "hello", "text"), c.recipients);
        // With no recipient left the message must be gone from the queue, and there is no raw text
        // to look at further down.
        if (c.expected.empty()) {
            EXPECT_FALSE(run.queued);
            continue;
        }
        ASSERT_TRUE(run.queued);
        EXPECT_EQ(run.result.recipients, Sorted(c.expected));
        // Only the part before the first empty line is searched, so text in the body cannot pass
        // for a header.
        const std::string header = run.result.raw.substr(0, run.result.raw.find("\r\n\r\n"));
        const size_t to = header.find("\r\nTo:");
        // The search for the line's end starts at to + 2 to step over the line break that
        // "\r\nTo:" itself begins with; from to it would find that break and give an empty line.
        // Without a To: header the line is empty, so a toHolds check fails and a toLacks check
        // passes.
        const std::string toLine = to == std::string::npos ? "" : header.substr(to, header.find("\r\n", to + 2) - to);
        if (c.toHolds) {
            EXPECT_NE(toLine.find(c.toHolds), std::string::npos) << toLine;
        }
        if (c.toLacks) {
            EXPECT_EQ(toLine.find(c.toLacks), std::string::npos) << toLine;
        }
    }
}

TEST(RouterTest, ExtractsAddressesFromSubjectAndBody)
{
    struct Case {
        const char* name;
        const char* rule;
        const char* subject;
        const char* body;
        Recipients expected;
    } cases[] = {
        {"subject, at most the maximum", "RouteRuleExtractRcpt0_0=Subject\nRouteRuleExtractMultiple0_0=2\n",
         "for a@x.com b@y.org c@z.net", "none here", {"a@x.com", "b@y.org"}},
        {"body, between markers only",
         "RouteRuleExtractRcpt0_0=Body\nRouteRuleExtractMultiple0_0=5\nRouteRuleExtractStart0_0=[TO:\n"
         "RouteRuleExtractEnd0_0=]\n",
         "s", "Please [to: d@x.com] and [To:e@y.org] but not f@z.com", {"d@x.com", "e@y.org"}},
        {"body up to the end marker without a start marker",
         "RouteRuleExtractRcpt0_0=Body\nRouteRuleExtractMultiple0_0=5\nRouteRuleExtractEnd0_0=--\n", "s",
         "g@x.com h@x.com\r\n--\r\ni@x.com", {"g@x.com", "h@x.com"}},
        {"nothing found keeps the recipient", "RouteRuleExtractRcpt0_0=Subject\nRouteRuleExtractMultiple0_0=3\n",
         "no address here", "", {"in@local.org"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterRun run;
        // The case supplies only the extraction lines; the route and rule name in front of them
        // are the same for each case.
        run.Go(std::string("RouteName0=x\nRouteRecipient0=in@local.org\nRouteRuleName0_0=extract\n") + c.rule,
               Raw("in@local.org", c.subject, c.body), {"in@local.org"});
        ASSERT_TRUE(run.queued);
        EXPECT_EQ(run.result.recipients, Sorted(c.expected));
    }
}

TEST(RouterTest, ForcedServerIsRecordedForTheRecipient)
{
    RouterRun run;
    run.Go("RouteName0=relay\nRouteRecipient0=out@local.org\nRouteRuleName0_0=all\nRouteRuleForceTo0_0=1\n"
           "RouteRuleForceServer0_0=relay.local.org\nRouteRuleForcePort0_0=2525\n",
           Raw("out@local.org", "s", "b"), {"out@local.org", "other@local.org"});
    ASSERT_TRUE(run.queued);
    EXPECT_EQ(run.result.recipients, Sorted(Recipients{"out@local.org", "other@local.org"}));
    EXPECT_EQ(run.result.routes, "out@local.org:relay.local.org:2525");
}

TEST(RouterTest, TheLogFollowsTheSectionsLevel)
{
    RouterRun run;
    run.Go("RouteName0=r\nRouteDefaultDestination0=desk@local.org\n", Raw("x@local.org", "s", "b"), {"x@local.org"},
           "", "General");
    const LinesLog& log = run.flow.ProcessLog(*run.router);
    EXPECT_FALSE(log.Has("Initializing language matchers..."));  // a Debug line
    EXPECT_TRUE(log.Has("Could not initialize language matchers"));  // Critical
    // rfind with position 0 matches only at the start of the line, so this looks for lines that
    // begin with the route's name.
    EXPECT_TRUE(std::none_of(log.lines.begin(), log.lines.end(),
                             [](const std::string& line) { return line.rfind("Router 'r'", 0) == 0; }));
}

TEST(RouterTest, RoutePatternsAreRouteAddresses)
{
    RouterRun run;
    run.Go("RouteName0=all\nRouteName1=sales\nRouteRecipient1=sales@local.org,team*@local.org\n"
           "RouteName2=off\nRouteEnable2=0\nRouteRecipient2=off@local.org\n",
           Raw("x@local.org", "s", "b"), {"x@local.org"});
    CLocalAddressTable table;
    run.router->AddLocalAddresses(&table);
    // Route 0 names no recipient and counts as *@*, route 1 adds its two patterns and the disabled
    // route 2 adds none: 1 + 2 + 0 = 3.
    EXPECT_EQ(table.Count(), 3);
    ASSERT_NE(table.Find("*@*"), nullptr);
    EXPECT_EQ(table.Find("*@*")->type, kLocalRoute);
    EXPECT_NE(table.Find("team7@local.org"), nullptr);
}

TEST(RouterTest, LanguageRoutingSendsEnglishTextToItsDestination)
{
    // The sample is long because a text of a few words may be given no language, and then no
    // language destination would apply.
    const std::string text =
        "Thank you for your letter of last week. We have looked at the figures you sent and we think that the "
        "plan is a good one. Please let us know when you would like to meet, and we will make sure that the "
        "whole team is there. We are looking forward to working with you on this project over the coming "
        "months, and we hope that it will be the first of many.";
    RouterRun run;
    run.Go("LanguageEnable=1\nLanguageRcptTo=intl@*\nLanguageEnableGB=1\nLanguageDestGB=english@local.org\n",
           Raw("intl@local.org", "letter", text), {"intl@local.org", "other@local.org"},
           std::string(SourceFolder()) + "/data/language/textcat.cfg");
    ASSERT_TRUE(run.queued);
    EXPECT_EQ(run.result.recipients, Sorted(Recipients{"english@local.org", "other@local.org"}));
}

}  // namespace
