#include "net/domain_list.h"
#include "net/host_name_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <strings.h>
#include <string>
#include <vector>

namespace {

int Contains(const CDomainList& list, const char* text)
{
    return list.Contains(static_cast<int>(std::strlen(text)), text);
}

TEST(DomainListTest, ContainsListedDomainsAndTheirHostsOnly)
{
    const CDomainList list;
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"gmail.com", 1},
        {"GMail.COM", 1},
        {"mail-relay.gmail.com", 1},
        {"a.b.c.Yahoo.Co.UK", 1},
        {"www.cs.ox.ac.uk", 1},        // a registry zone lists every name inside it
        {"gmail.com.", 1},             // the root's dot
        {"notgmail.com", 0},           // ends in the same letters, without a dot
        {"gmail.com.evil.example", 0}, // a listed domain is no prefix
        {"mail.co.uk", 0},             // co.uk itself is no listed domain
        {"com", 0},
        {".", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Contains(list, c.text), c.expected) << c.text;
    EXPECT_EQ(list.Contains(0, "gmail.com"), 0);
    EXPECT_EQ(list.Contains(-1, "gmail.com"), 0);
    EXPECT_EQ(list.Contains(9, nullptr), 0);
    EXPECT_EQ(list.Contains(5, "gmail.com"), 0);      // only the length counts
    EXPECT_EQ(list.Contains(9, "gmail.comX.org"), 1);
}

TEST(DomainListTest, TheCompiledListHoldsAboutAThousandDistinctValidDomains)
{
    const CDomainList list;
    EXPECT_GE(list.GetCount(), 900);
    EXPECT_LE(list.GetCount(), 1200);
    std::set<std::string> seen;
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string& domain = list.GetDomain(i);
        EXPECT_TRUE(IsPlainHostName(domain)) << domain;
        for (char c : domain)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << domain;
        EXPECT_TRUE(seen.insert(domain).second) << "twice: " << domain;
        EXPECT_EQ(Contains(list, domain.c_str()), 1) << domain;
    }
    // Hosts that anyone may publish under stay subject to the lists.
    for (const char* open : {"blogspot.com", "wordpress.com", "bit.ly", "tinyurl.com", "googleusercontent.com"})
        EXPECT_EQ(Contains(list, open), 0) << open;
}

TEST(DomainListTest, AddingKeepsTheListFreeOfDuplicatesAndAnswersLikeALinearScan)
{
    CDomainList list({"Example.COM", "example.com", "", "co.example", "a.b.c.d"});
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetDomain(0), "example.com");

    // The index answers as the scan of every domain by length and dot would,
    // for names made from the listed domains and near misses of them.
    const CDomainList full;
    auto scan = [&full](const std::string& text) {
        for (int i = 0; i < full.GetCount(); ++i) {
            const std::string& domain = full.GetDomain(i);
            size_t m = domain.size();
            if (m > text.size() || (m < text.size() && text[text.size() - m - 1] != '.'))
                continue;
            if (strncasecmp(text.c_str() + text.size() - m, domain.c_str(), m) == 0)
                return 1;
        }
        return 0;
    };
    std::mt19937 random(46);
    const char* prefixes[] = {"", "mail.", "x", "a.b.", "-", "WWW.", "1."};
    int listed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = full.GetDomain(static_cast<int>(random() % full.GetCount()));
        text = prefixes[random() % 7] + text;
        switch (random() % 4) {
        case 0:
            text.erase(0, random() % text.size());  // a cut-off tail
            break;
        case 1:
            text[random() % text.size()] ^= 0x20;    // a letter of the other case, or a changed byte
            break;
        default:
            break;
        }
        if (text.empty())
            continue;
        int expected = scan(text);
        listed += expected;
        ASSERT_EQ(Contains(full, text.c_str()), expected) << text;
    }
    EXPECT_GT(listed, 5000);
}

}  // namespace
