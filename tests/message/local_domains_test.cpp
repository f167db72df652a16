// The local-domain table: parsing the domain setting, lookups and wildcards.
#include "message/local_domains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LocalDomains, ParseSplitsAndMovesWildcards)
{
    CLocalDomains domains;
    EXPECT_STREQ(domains.GetCurrent(), "");
    // Added before Parse to show that parsing replaces the names but keeps the wildcards already
    // there, which is why three remain after the second Parse.
    domains.AddWildcard("*.kept.example");
    // Commas, blanks, line ends and a lone '@' all separate entries, and the doubled comma yields
    // no empty name.
    domains.Parse("example.com, *.one.example\r\nmail.example.org @ *.two.example,,  other.net");
    EXPECT_EQ(domains.Names(), (std::vector<std::string>{"example.com", "mail.example.org", "other.net"}));
    EXPECT_EQ(domains.Wildcards(),
              (std::vector<std::string>{"*.kept.example", "*.two.example", "*.one.example"}));
    EXPECT_STREQ(domains.GetCurrent(), "example.com");

    domains.Parse("fresh.example");
    EXPECT_EQ(domains.Names(), (std::vector<std::string>{"fresh.example"}));
    EXPECT_EQ(domains.Wildcards().size(), 3u);
}

TEST(LocalDomains, FindAndContains)
{
    CLocalDomains domains;
    domains.Parse("example.com mail.example.org *.corp.example");
    EXPECT_EQ(domains.Find("MAIL.example.ORG"), 1);
    EXPECT_EQ(domains.CurrentIndex(), 1);
    EXPECT_STREQ(domains.GetCurrent(), "mail.example.org");
    // A miss returns 0 and moves the current index to 0, the same values a hit on the first name
    // gives, so the result alone cannot prove a match.
    EXPECT_EQ(domains.Find("unknown.example"), 0);
    EXPECT_EQ(domains.CurrentIndex(), 0);
    EXPECT_EQ(domains.Find(nullptr), 0);

    // "*.corp.example" needs a label in front, so "corp.example" itself is not contained, and a
    // plain name does not cover its subdomains.
    const std::pair<const char*, int> cases[] = {
        {"example.com", 1},       {"EXAMPLE.COM", 1},     {"sub.example.com", 0},
        {"host.corp.example", 1}, {"HOST.Corp.Example", 1}, {"corp.example", 0},
        {"", 0},
    };
    for (const auto& [domain, expected] : cases) {
        SCOPED_TRACE(domain);
        EXPECT_EQ(domains.Contains(domain), expected);
    }
    EXPECT_EQ(domains.Contains(nullptr), 0);
}

}  // namespace
