// The link checks: the links found in HTML and plain text and the hosts they
// name, and one table of link cases run through CheckLinks with the block
// action, giving their verdict, reason, data and words.
#include "foundation/containers/sz_list.h"
#include "foundation/rules/rule_expr.h"
#include "message/word_table.h"
#include "net/dnsbl_list.h"
#include "net/domain_list.h"
#include "spam/checks/link_checks.h"
#include "spam/checks/link_scanner.h"
#include "spam/spam_check.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"
#include "tests/support/foundation/sz_list_of.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Tests how links are found in a message and what the spam checks conclude from them. The first
// tests cover the scanner alone: the links it takes from HTML or plain text, and the hosts named
// in a URL. The larger table then sends whole texts through CheckLinks with one shared set of
// lists, an in-memory DNS block list and every action set to block, and reads verdict, reason,
// data and word counts from a fresh context. A last test shows that nothing is checked when no
// action is set.
struct FoundLink {
    std::string link;
    std::string original;
    std::string title;
    bool https;
    bool redirect;
    bool image;
};

// Collects links by calling NextLink until it returns false. The position and the SpamLink are
// reused from call to call, so each result is copied out before the next call overwrites it.
std::vector<FoundLink> AllLinks(bool html, const std::string& text)
{
    std::vector<FoundLink> links;
    // The scanner's place in the text, carried from one NextLink call to the next.
    size_t position = 0;
    SpamLink found;
    while (NextLink(html, text, position, found))
        links.push_back({found.link, found.original, found.title, found.https, found.redirect, found.image});
    return links;
}

TEST(LinkScanner, LinksAreFoundInTheirOrderAndNormalised)
{
    struct Row {
        const char* name;
        bool html;
        std::string text;
        std::vector<FoundLink> links;
    } rows[] = {
        {"tags in the order they stand", true,
         "<img src=\"http://a.example/p.gif\"><A HREF='https://b.example/x' title=\"Go\">b</a>"
         "<iframe src=http://c.example/f></iframe>",
         {{"a.example/p.gif", "http://a.example/p.gif", "", false, false, true},
          {"b.example/x", "https://b.example/x", "Go", true, false, false},
          {"c.example/f", "http://c.example/f", "", false, false, false}}},
        {"=3D, blanks, mailto, empty links and other tags passed over", true,
         "<a href=3D\" http://d.example/ \"><a href=\"mailto:x@y.example\"><a href=\"\"><abbr href=x><area href=y>",
         {{"d.example/", "http://d.example/", "", false, false, false}}},
        {"a tag cut by the end of the text", true, "<a href=\"http://e.example/x", {{"e.example/x", "http://e.example/x", "", false, false, false}}},
        {"brackets as dots, a stray bracket ends the link", false, "see http://www[.]f[dot]example/a]b now",
         {{"www.f.example/a", "http://www[.]f[dot]example/a]b", "", false, false, false}}},
        {"plain text links end at their stop bytes", false,
         "1 HTTP://g.example/a,b 2 (https://h.example/c) 3 'www.i.example'!",
         {{"g.example/a", "HTTP://g.example/a", "", false, false, false},
          {"h.example/c", "https://h.example/c", "", true, false, false},
          {"www.i.example", "www.i.example", "", false, false, false}}},
        {"the portal's redirector to an outside target", true,
         "<a href=\"http://rds.yahoo.com/_ylt=A/*http://pills.example/buy\">x</a>",
         {{"pills.example/buy", "http://rds.yahoo.com/_ylt=A/*http://pills.example/buy", "", false, true, false}}},
        {"the portal's redirector within the portal", true, "<a href=\"http://rds.yahoo.com/r?http://news.yahoo.com/\">",
         {{"news.yahoo.com/", "http://rds.yahoo.com/r?http://news.yahoo.com/", "", false, false, false}}},
        {"another site's star is no redirector", true, "<a href=\"http://j.example/*http://k.example/\">",
         {{"j.example/*http://k.example/", "http://j.example/*http://k.example/", "", false, false, false}}},
        {"the advertising server's jump", true, "<a href=\"http://ad.doubleclick.net/jump/s;http://l.example/\">",
         {{"l.example/", "http://ad.doubleclick.net/jump/s;http://l.example/", "", false, true, false}}},
        {"an ad click without an embedded scheme", true, "<a href=\"http://m.example/aclk?sa=1&adurl=n.example\">",
         {{"n.example", "http://m.example/aclk?sa=1&adurl=n.example", "", false, true, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<FoundLink> links = AllLinks(row.html, row.text);
        // The counts must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(row.links.size(), links.size());
        for (size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(row.links[i].link, links[i].link);
            EXPECT_EQ(row.links[i].original, links[i].original);
            EXPECT_EQ(row.links[i].title, links[i].title);
            EXPECT_EQ(row.links[i].https, links[i].https) << i;
            EXPECT_EQ(row.links[i].redirect, links[i].redirect) << i;
            EXPECT_EQ(row.links[i].image, links[i].image) << i;
        }
    }
}

TEST(LinkScanner, HostsAreTakenThroughTheURLSplit)
{
    const std::pair<const char*, const char*> hosts[] = {
        {"http://user:pw@a.example:8080/x@y", "a.example"},
        {"b..example./path", "b.example"},
        {"https://c.example?q=d@e.example", "c.example"},
        {"/only/a/path", ""},
    };
    for (const auto& [url, expected] : hosts) {
        std::string host;
        // The return value is true exactly when a host is expected, and a path alone yields an
        // empty one.
        EXPECT_EQ(*expected != 0, GetURLHost(url, host)) << url;
        EXPECT_EQ(expected, host) << url;
    }
    std::vector<std::string> named;
    // The value of u is encoded twice: %253A becomes %3A and then a colon, so b.example appears
    // only after two rounds of decoding. The host a.example is named again in v, in capitals for
    // the scheme, but is listed once.
    EXPECT_TRUE(ExtractURLHosts("a.example/r?u=http%253A%252F%252Fb.example%252F&v=HTTP://a.example/&w=http://c.example",
                                named));
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example", "c.example"}), named);
    // Without a host of its own the URL is refused, even though its query names b.example. The
    // list still holds three hosts from the call above, so the next line also proves that it is
    // emptied.
    EXPECT_FALSE(ExtractURLHosts("/r?u=http://b.example", named));
    EXPECT_TRUE(named.empty());
}

// A block list of linked hosts answering from memory: listed.example and
// names inside it are listed (127.0.0.2) on its one name zone.
class CMemoryBlockList : public CDNSBlockList {
public:
    // Sets up a single zone with the block action, so a listed host blocks the message by itself.
    CMemoryBlockList()
    {
        CSZList zones;
        zones.AddCopy("uribl.test");
        Configure(&zones, kSpamActionBlock, 1);
    }

protected:
    int LookupCached(const char* name, sockaddr_in* address) override
    {
        if (std::strcmp(name, "listed.example.uribl.test") != 0)
            return -5;
        address->sin_addr.s_addr = htonl(0x7F000002);
        return 0;
    }
};

// Wraps the new list in an owner, which the allow and block lists take over whole.
std::unique_ptr<CSZList> ListOf(std::initializer_list<const char*> texts)
{
    return std::unique_ptr<CSZList>(NewSZList(texts));
}

// Open means neither blocked nor allowed, and both flags of the context are compared for every
// row.
enum Verdict { kOpen, kBlocked, kAllowed };

struct LinkCase {
    const char* name;
    bool html;
    std::string text;
    Verdict verdict;
    const char* reason;  // a part of the reason ("" when the verdict stays open)
    // Compared only when it is not empty, so an empty text here makes no claim about the data.
    const char* data;
    std::vector<std::pair<const char*, int32_t>> words;  // counts in the message word table (lower case)
    // Compared for every row, so a case that leaves it out expects no linked image.
    int32_t linkedImages = 0;
};

// Shared by the rows that are blocked for the look of the link itself rather than by a list.
const char* const kSuspicious = "suspicious URL found";

std::vector<LinkCase> LinkCases()
{
    return {
        {"a visible link naming another host", true,
         "<a href=\"http://evil.example/login\">  <b>http://www.bank.example/login</b></a>", kBlocked,
         "URL 'evil.example/login' did not match visible link shown 'www.bank.example/login' - possible Phishing attempt",
         "", {{"login", 1}}},
        {"the same link to a well-known host", true,
         "<a href=\"http://www.paypal.com/login\">http://www.bank.example/login</a>", kOpen, "", "", {}},
        {"a visible link showing the link's host", true,
         "<a href=\"http://shop.example/a/b?c=1&amp;d=2\">https://shop.example/a</a>", kOpen, "", "", {}},
        {"the next link ends the visible text", true,
         "<a href=\"http://evil.example/\"><a href=\"http://x.example/\">http://bank.example</a>", kBlocked,
         "URL 'x.example/' did not match visible link shown 'bank.example'", "", {}},
        {"a title showing another host", true, "<a href=\"http://evil.example/\" title=\"http://bank.example\"></a>",
         kBlocked, "did not match visible link shown 'bank.example'", "", {}},
        {"a script hidden in a link", true,
         "<a href=\"http://x.example/?q=&quot;&gt;&lt;script\">http://x.example</a>", kBlocked,
         "Attempt to hide javascript in link - possible Phishing attempt", "", {}},
        {"an image link counts, its image not", true,
         "<a href=\"http://ads.example/\"><img src=\"http://ads.example/b.png\"></a> <img src=\"c.png\"><img src=d.png>",
         kOpen, "", "", {}, 1},
        {"a social network's image link does not count", true,
         "<a href=\"http://facebook.com/me\"><img src=\"f.png\"></a>", kOpen, "", "", {}, 0},
        {"a .biz link with optout in plain text", false, "see http://cheap.biz/offer?optout=1 now", kBlocked, kSuspicious,
         "cheap.biz/offer?optout=1", {{"xtwgxsusurl", 2}, {"tld_biz", 1}, {"offer", 1}}},
        {"a host made of an IP address", false, "go to http://192.0.2.1/offer", kOpen, "", "",
         {{"xtwgxipurl", 1}, {"xtwgxsusurl", 0}}},
        {"escapes, references, capitals and dots", false, "http://WWW.CHEAPMEDSNOW.a.b.c.example/%7Ebuy&#120;", kBlocked,
         kSuspicious, "", {{"xtwgxsusurl", 4}, {"xtwgxcapsurl", 1}, {"xtwgxhostlong", 1}}},
        {"the recipient's name in the query", false, "www.site.example/u?id=Victim", kOpen, "", "",
         {{"xtwgxuserurl", 1}, {"xtwgxsusurl", 0}}},
        {"a search engine's redirect taken off", false,
         "http://google.com/url?q=http%3A%2F%2Fcheap.info/x?remove=1", kBlocked, kSuspicious, "",
         {{"xtwgxsusurl", 2}, {"tld_info", 1}}},
        {"a well-known host is never suspected", false, "http://www.paypal.com/x?optout=1", kOpen, "", "",
         {{"xtwgxsusurl", 0}}},
        {"an exempt top-level domain", false, "http://shop.de/", kOpen, "", "", {{"tld_de", 0}}},
        {"a redirect adds its word", true, "<a href=\"http://rds.yahoo.com/b/*http://pills.example/\">pills</a>", kOpen,
         "", "", {{"xtwgxurlredir", 1}}},
        {"a listed host", true, "<a href=\"http://www.listed.example/\">x</a>", kBlocked,
         "DNS URL list uribl.test matched URL host contained in the email content", "www.listed.example", {}},
        {"a listed host inside an encoded link", false,
         "http://clean.example/r?u=http%253A%252F%252Flisted.example%252F", kBlocked, "DNS URL list uribl.test",
         "listed.example", {}},
        {"the URL list allows", true, "<a href=\"http://trusted.example/\">x</a>", kAllowed, "matched on 'trusted'", "",
         {}},
        {"the URL list blocks the link as found", true,
         "<a href=\"http://rds.yahoo.com/a/*http://pills.example/\">x</a>", kBlocked, "matched on 'yahoo.com/a'", "", {}},
        {"the hosted image list blocks an image", true, "<img src=\"http://img.example/spamimg.jpg\">", kBlocked,
         "matched on 'spamimg'", "", {}},
        {"a downloaded expression in a link", true, "<a href=\"http://casino.example/\">x</a>", kBlocked,
         "disallowed expression 'casino' was found in URL (Internet updated expression list)",
         "casino.example/", {}},
        {"a downloaded expression in a plain link", false, "http://casino.example/", kBlocked,
         "disallowed expression 'casino' found in URL (Internet updated expression list)", "casino.example/", {}},
        {"the walk ends once blocked", false, "http://one.biz/?optout http://two.info/", kBlocked, kSuspicious,
         "one.biz/?optout", {{"tld_biz", 1}, {"tld_info", 0}}},
        {"mailto links are passed over", true, "<a href=\"mailto:x@cheap.biz?optout=1\">x</a>", kOpen, "", "",
         {{"tld_biz", 0}}},
    };
}

TEST(LinkChecks, EachCaseGivesItsVerdictReasonAndWords)
{
    CDomainList wellKnown({"paypal.com"});
    CSZList exceptions;
    // Entered in capitals while the row's link ends in .de, so the match must ignore letter case.
    exceptions.AddCopy("DE");
    CMemoryBlockList blockList;
    CStr errors;
    CSpamCheck urlList;
    ASSERT_TRUE(urlList.AddAllow('_', ListOf({"trusted"}), errors));
    // Matches only the redirector's own address. The row that leads on to pills.example is blocked
    // by it, which proves that the list sees the link as found and not just its target.
    ASSERT_TRUE(urlList.AddBlock('_', ListOf({"yahoo.com/a"}), errors));
    CSpamCheck hostedImages;
    ASSERT_TRUE(hostedImages.AddBlock('_', ListOf({"spamimg"}), errors));
    CRuleExpr expressions;
    // Compile gets a plain pointer to a temporary list that is destroyed when this statement ends,
    // while the compiled expressions stay in use for every row.
    ASSERT_EQ(0, expressions.Compile('_', ListOf({"casino"}).get(), errors));
    // Holds plain pointers to the locals above, which therefore have to outlive the loop. The same
    // lists serve every row, so a case must be written so that no other list catches its link
    // first.
    SpamLinkLists lists;
    lists.domainExceptions = &exceptions;
    lists.wellKnown = &wellKnown;
    lists.blockList = &blockList;
    lists.urlList = &urlList;
    lists.hostedImageList = &hostedImages;
    lists.urlExpressions = &expressions;
    // All three actions block, so whichever finding comes first decides the row and leaves its
    // reason.
    lists.phraseAction = kSpamActionBlock;
    lists.suspiciousAction = kSpamActionBlock;
    lists.visibleLinkAction = kSpamActionBlock;
    for (const LinkCase& row : LinkCases()) {
        SCOPED_TRACE(row.name);
        // Words and verdict gather in the context, so every row needs its own.
        CSpamContext context;
        SpamHitRecord hit;
        int32_t linkedImages = 0;
        // The recipient is what makes id=Victim count in its row: the part before the @ matches
        // despite the capital.
        CheckLinks(lists, hit, row.text.c_str(), "victim@corp.example", row.html, linkedImages, context);
        EXPECT_EQ(row.verdict == kBlocked, context.IsBlocked());
        EXPECT_EQ(row.verdict == kAllowed, context.IsAllowed());
        const std::string reason(context.GetReason().View());
        // A reason is matched in part, so rows can leave out the changing rest. An open verdict
        // must have no reason at all.
        if (*row.reason)
            EXPECT_NE(std::string::npos, reason.find(row.reason)) << reason;
        else
            EXPECT_EQ("", reason);
        if (*row.data)
            EXPECT_EQ(row.data, std::string(context.GetReasonData().View()));
        // A count of 0 asserts that the word is absent, as tld_info is after one.biz has already
        // ended the walk.
        for (const auto& [word, count] : row.words)
            EXPECT_EQ(count, context.GetWords().GetCount(word)) << word;
        EXPECT_EQ(row.linkedImages, linkedImages);
    }
}

// Default lists carry no list and no action. The link is of a kind that is blocked in the table
// above, so the zero count of tld_biz shows that the links were not even read for words. The
// recipient is null here.
TEST(LinkChecks, WithEveryActionOffNoLinkIsChecked)
{
    CSpamContext context;
    SpamHitRecord hit;
    int32_t linkedImages = 0;
    CheckLinks(SpamLinkLists{}, hit, "http://cheap.biz/?optout", nullptr, false, linkedImages, context);
    EXPECT_EQ(0, hit.hit);
    EXPECT_EQ(0, context.GetWords().GetCount("tld_biz"));
}

}  // namespace
