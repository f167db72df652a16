/*
 * Checks that a filter rule survives being written to XML text and parsed back. A rule goes
 * through WriteXML into a string, and the string goes through the XML document parser and LoadXML
 * into a fresh rule, whose fields are then compared. The exact text is pinned as well, and xmllint
 * gives a second opinion on its form. Small hand-written documents cover hours, missing attributes
 * and empty elements, where reading depends on what is absent.
 */
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/rules/filter_rule.h"
#include "tests/support/mailcore/rule_patterns.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace {

// A rule that writes nothing leaves the buffer's data null, which becomes an empty string here
// because std::string can't be built from a null pointer.
std::string Written(CFilterRule& rule)
{
    CStr out;
    EXPECT_EQ(rule.WriteXML(out), 0);
    return out.data ? out.data : "";
}

// Reads the text's root `rule` element into rule.
void ReadBack(const std::string& xml, CFilterRule& rule)
{
    CXMLDocument document(1);
    // A failed ASSERT returns from this helper, not from the calling test, so the caller's own
    // checks still run on whatever rule holds by then.
    ASSERT_EQ(document.Parse(static_cast<int32_t>(xml.size()), xml.data(), nullptr), kXMLParsed) << xml;
    ASSERT_NE(document.root, nullptr);
    ASSERT_STREQ(document.root->name, "rule");
    EXPECT_EQ(rule.LoadXML(*document.root), 0);
}

// A rule with every field set, texts holding the characters XML escapes.
void FillEveryField(CFilterRule& rule)
{
    rule.SetId("id-1");
    rule.SetNameOnly("Mail from <Tom & Jerry>");
    rule.SetDescription("it's \"urgent\"");
    rule.importance = 1;
    rule.sensitivity = 3;
    rule.directions = 1 | 4;
    rule.types = 6;
    rule.flags = 9;
    rule.onlyMatchedRecipients = 1;
    rule.recipientsInTo = 2;
    rule.recipientsInCc = 1;
    rule.senderInAddressBook = 2;
    rule.senderWhitelisted = 1;
    rule.outOfOffice = 2;
    rule.nonDelivery = 1;
    rule.meetingInvite = 2;
    rule.attachment = 1;
    rule.minimumSize = 1024;
    rule.maximumSize = 4096;
    // Both ends are whole hours, 32400 and 61200 seconds, since the XML keeps hours and would lose
    // any minutes.
    rule.SetTimeWindow(std::make_unique<CTimeWindow>(9 * 3600, 17 * 3600));
    rule.SetDateRange(std::make_unique<CRuleDateRange>(CRuleDateRange{1055876580, 1056000000}));
    rule.weekdays = 62;
    rule.useSentDate = 1;
    // Patterns are joined with commas in the XML and split at commas on reading, so none of these
    // texts may contain one.
    SetRulePatterns(rule, &CRule::SetRecipientPatterns, {"sales@", "*@a&b.com"});
    SetRulePatterns(rule, &CRule::SetSenderPatterns, {"<boss>"});
    SetRulePatterns(rule, &CRule::SetSubjectPatterns, {"x < y", "*win*"});
    SetRulePatterns(rule, &CRule::SetContentPatterns, {"r&d"});
    rule.priority = 7;
    rule.actions = kRuleActionMove | kRuleActionReply | kRuleActionStop;
    rule.importanceValue = 2;
    rule.sensitivityValue = 1;
    rule.folder.AppendSz("R&D <new>");
    rule.forwardAddress.AppendSz("fw@example.com");
    rule.flagText.AppendSz("red");
    rule.url.AppendSz("http://host/p?a=1&b=2");
    rule.replySubject.AppendSz("Re: away");
    // The line break and tab need character references in the output: an XML parser turns a
    // literal CR LF into a single LF, and the text would not come back the same.
    rule.replyContent.AppendSz("Back on Monday & later\r\n\tBye");
    rule.replySender.AppendSz("me@example.com");
    rule.calendarText.AppendSz("cal");
    rule.blogText.AppendSz("blog");
}

TEST(RuleXmlTest, EveryFieldIsWrittenEscapedAndReadBack)
{
    CFilterRule rule;
    FillEveryField(rule);
    std::string xml = Written(rule);
    EXPECT_EQ(rule.modified, 0);
    // Names repeat at two levels with different meanings: imp on the rule element is
    // importanceValue (2), on the filter element importance (1), and rcpt is the forward address
    // outside the filter but the recipient patterns inside it. The directions 1 | 4 appear as dir
    // 5, and the three action flags together as act 2081. Opening rule and filter tags end in a
    // bare LF, the closing ones in CR LF.
    EXPECT_EQ(xml,
              "<rule pri=\"7\" act=\"2081\" imp=\"2\" sen=\"1\">\n"
              "<folder>R&amp;D &lt;new&gt;</folder>\r\n"
              "<rcpt>fw@example.com</rcpt>\r\n"
              "<flag>red</flag>\r\n"
              "<url>http://host/p?a=1&amp;b=2</url>\r\n"
              "<rsubj>Re: away</rsubj>\r\n"
              "<rcont>Back on Monday &amp; later&#13;&#10;&#9;Bye</rcont>\r\n"
              "<rsend>me@example.com</rsend>\r\n"
              "<cal>cal</cal>\r\n"
              "<blog>blog</blog>\r\n"
              "<filter uid=\"id-1\" name=\"Mail from &lt;Tom &amp; Jerry&gt;\" desc=\"it&apos;s 'urgent'\" enable=\"1\" "
              "imp=\"1\" sens=\"3\" dir=\"5\" typ=\"6\" flg=\"9\" rcpto=\"1\" rcptt=\"2\" rcptc=\"1\" rcpta=\"2\" "
              "rcptw=\"1\" oof=\"2\" ndr=\"1\" meet=\"2\" att=\"1\" mins=\"1024\" maxs=\"4096\" mint=\"9\" "
              "maxt=\"17\" mind=\"1055876580\" maxd=\"1056000000\" days=\"62\" date=\"1\">\n"
              "<rcpt>sales@,*@a&amp;b.com</rcpt>\r\n"
              "<from>&lt;boss&gt;</from>\r\n"
              "<subj>x &lt; y,*win*</subj>\r\n"
              "<cont>r&amp;d</cont>\r\n"
              "</filter>\r\n"
              "</rule>\r\n");

    CFilterRule back;
    ReadBack(xml, back);
    EXPECT_EQ(back.modified, 0);
    EXPECT_STREQ(back.name.data, "Mail from <Tom & Jerry>");
    EXPECT_STREQ(back.folder.data, "R&D <new>");
    EXPECT_STREQ(back.url.data, "http://host/p?a=1&b=2");
    EXPECT_STREQ(back.replyContent.data, "Back on Monday & later\r\n\tBye");
    EXPECT_EQ(back.sensitivity, 3);
    EXPECT_EQ(back.TimeWindow()->start, 32400);
    EXPECT_EQ(back.TimeWindow()->end, 61200);
    EXPECT_EQ(back.DateRange()->end, 1056000000);
    // Counted on the decoded text: "r&d" is 3 characters, while its escaped form in the XML has 7.
    EXPECT_EQ(back.LongestContentPattern(), 3);
    // The attribute writer turns double quotes into apostrophes.
    EXPECT_STREQ(back.description.data, "it's 'urgent'");
    // Everything else comes back as it was: apart from those apostrophes,
    // the second writing is the first.
    std::string again = Written(back);
    // The first writing has the former double quotes as bare apostrophes. The rule read back holds
    // real apostrophes, which are escaped, so the 18 characters found here are swapped for the
    // form the second writing gives.
    size_t quoted = xml.find("it&apos;s 'urgent'");
    ASSERT_NE(quoted, std::string::npos);
    xml.replace(quoted, 18, "it&apos;s &apos;urgent&apos;");
    EXPECT_EQ(again, xml);
}

TEST(RuleXmlTest, OutputIsWellFormedForXmllint)
{
    CFilterRule rule;
    FillEveryField(rule);
    // The process id keeps test processes running side by side from sharing one file.
    std::string path = ::testing::TempDir() + "rule_xml_" + std::to_string(getpid()) + ".xml";
    {
        // The inner block closes the stream, so the whole text is on disk before xmllint opens the
        // file.
        std::ofstream file(path, std::ios::binary);
        file << Written(rule);
    }
    ToolResult result = RunTool({"xmllint", "--noout", path});
    // An exit code of -1 skips the test as long as the output doesn't mention xmllint; any other
    // result goes on to the check of the exit code.
    if (result.exitCode == -1 && result.output.find("xmllint") == std::string::npos)
        GTEST_SKIP() << "xmllint could not be run";
    EXPECT_EQ(result.exitCode, 0) << result.output;
    unlink(path.c_str());
}

TEST(RuleXmlTest, TimeWindowsAreWrittenInWholeHours)
{
    // Seconds are cut down to whole hours and an hour of 0 is left out. So 1800 to 2700 gives 0
    // and 0, no attributes and no window on reading, while 6 * 3600 + 59 gives maxt 6 and comes
    // back as 21600. In the last case the end at midnight is omitted and read as 0.
    struct Case {
        int32_t start;
        int32_t end;
        const char* attributes;
        int32_t readStart;  // -1: no window read back
        int32_t readEnd;
    } cases[] = {
        {9 * 3600, 17 * 3600, " mint=\"9\" maxt=\"17\"", 32400, 61200},
        {1800, 2700, "", -1, -1},
        {0, 6 * 3600 + 59, " maxt=\"6\"", 0, 21600},
        {22 * 3600, 0, " mint=\"22\"", 79200, 0},
    };
    for (const Case& c : cases) {
        CFilterRule rule;
        // A new rule has all weekdays set, which would add a days attribute after the hours and
        // break the match below.
        rule.weekdays = 0;
        rule.SetTimeWindow(std::make_unique<CTimeWindow>(c.start, c.end));
        std::string xml = Written(rule);
        // The closing bracket is part of the searched text, so an unexpected mint or maxt makes
        // the search fail, also in the case that expects neither.
        std::string expected = std::string("<filter uid=\"\" name=\"\" desc=\"\" enable=\"1\"") + c.attributes + ">\n";
        EXPECT_NE(xml.find(expected), std::string::npos) << xml;
        CFilterRule back;
        ReadBack(xml, back);
        if (c.readStart < 0) {
            EXPECT_EQ(back.TimeWindow(), nullptr);
        } else {
            ASSERT_NE(back.TimeWindow(), nullptr);
            EXPECT_EQ(back.TimeWindow()->start, c.readStart);
            EXPECT_EQ(back.TimeWindow()->end, c.readEnd);
        }
    }
}

TEST(RuleXmlTest, MissingPartsReadAsZeroAndEmpty)
{
    // Without a filter child the conditions stay as a new rule has them.
    CFilterRule actionsOnly;
    ReadBack("<rule act=\"4\"><folder>F</folder></rule>", actionsOnly);
    EXPECT_EQ(actionsOnly.actions, 4u);
    EXPECT_STREQ(actionsOnly.folder.data, "F");
    EXPECT_EQ(actionsOnly.weekdays, kRuleEveryDay);
    EXPECT_EQ(actionsOnly.enabled, 1);
    EXPECT_EQ(actionsOnly.priority, 0);
    EXPECT_EQ(actionsOnly.url.length, 0);

    // Hours past the day are read as its end.
    CFilterRule hours;
    // The first value is the largest 64-bit integer, so it has to be limited to 24 hours before it
    // is turned into seconds, or the product would overflow. The negative hour is read as 0.
    ReadBack("<rule><filter mint=\"9223372036854775807\" maxt=\"-5\"/></rule>", hours);
    ASSERT_NE(hours.TimeWindow(), nullptr);
    EXPECT_EQ(hours.TimeWindow()->start, 86400);
    EXPECT_EQ(hours.TimeWindow()->end, 0);

    CFilterRule bare;
    // Once a filter element is present, its missing attributes are read as 0 instead of keeping a
    // new rule's values: enabled and weekdays drop to 0 here, unlike in the first case. The empty
    // piece in "a,,b" is dropped, leaving two patterns, and an empty cont element gives no list at
    // all.
    ReadBack("<rule><filter name=\"n\"><subj>a,,b</subj><cont></cont></filter></rule>", bare);
    EXPECT_STREQ(bare.name.data, "n");
    EXPECT_EQ(bare.enabled, 0);
    EXPECT_EQ(bare.weekdays, 0u);
    ASSERT_NE(bare.SubjectPatterns(), nullptr);
    EXPECT_EQ(bare.SubjectPatterns()->count, 2);
    EXPECT_EQ(bare.ContentPatterns(), nullptr);
    EXPECT_EQ(bare.DateRange(), nullptr);
}

}  // namespace
