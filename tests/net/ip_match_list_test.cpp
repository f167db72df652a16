/*
 * Checks two layers of address matching: a pattern list that returns the index of its first
 * matching entry, and a filter that combines three such lists into an allow or refuse answer. The
 * list compares whole texts until one of its patterns holds a wildcard, after which its entries
 * are compared octet by octet. The filter takes its lists through SetLists, which clears the
 * caller's pointers, and Check then reports both the verdict and whether an entry allowed the
 * address explicitly.
 */
#include "foundation/containers/sz_list.h"
#include "net/ip_match_list.h"
#include "net/ip_pattern_list.h"
#include "tests/support/foundation/sz_list_of.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// The array of pointers lives only until this function returns, so the returned list must not
// refer to it afterwards; the texts are literals and outlive it. An empty initializer gives a
// count of 0, and data() may then be null.
CIPPatternList MakeList(std::initializer_list<const char*> texts)
{
    std::vector<const char*> items(texts);
    return CIPPatternList(static_cast<int32_t>(items.size()), items.data());
}

TEST(IPPatternList, PlainAddressesCompareAsWholeTexts)
{
    CIPPatternList list = MakeList({"10.0.0.1", "10.0.0.2"});
    EXPECT_FALSE(list.ComparesOctets());
    EXPECT_EQ(list.Find("10.0.0.1"), 0);
    EXPECT_EQ(list.Find("10.0.0.2"), 1);
    // Without wildcards a leading zero makes a different text, although the octet has the same
    // value. In octet mode the same spelling matches.
    EXPECT_EQ(list.Find("010.0.0.1"), -1);
    EXPECT_EQ(list.Find("10.0.0.10"), -1);
    EXPECT_EQ(list.Find(nullptr), -1);
}

TEST(IPPatternList, OctetTermsMatchAsTheirKindSays)
{
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    } cases[] = {
        {"192.168.*.*", "192.168.7.200", true},
        {"192.168.*.*", "192.169.7.200", false},
        {"192.168.1-5.*", "192.168.3.9", true},
        {"192.168.1-5.*", "192.168.1.9", true},
        {"192.168.1-5.*", "192.168.5.9", true},
        {"192.168.1-5.*", "192.168.6.9", false},
        {"10.*5.0.1", "10.15.0.1", true},
        {"10.*5.0.1", "10.5.0.1", false},  // the octet must be longer than the suffix
        {"10.*5.0.1", "10.16.0.1", false},
        {"10.1*.0.1", "10.1.0.1", true},
        {"10.1*.0.1", "10.123.0.1", true},
        {"10.1*.0.1", "10.21.0.1", false},
        {"10.1*5.0.1", "10.125.0.1", true},
        {"10.1*5.0.1", "10.15.0.1", true},
        {"10.1*5.0.1", "10.126.0.1", false},
        {"10.1?2.0.1", "10.102.0.1", true},
        {"10.1?2.0.1", "10.12.0.1", false},
        {"10.0.*", "10.0.0.1", false},  // two dots: never
        {"*.*.*.*", "1.2.3", false},    // an address needs three dots
        {"*.*.*.*", "1.2.3.4", true},
        {"010.0.0.*", "10.0.0.7", true},  // octets compare by value
    };
    for (const Case& c : cases) {
        CIPPatternList list = MakeList({c.pattern});
        EXPECT_TRUE(list.ComparesOctets()) << c.pattern;
        // The list holds a single pattern, so a match can only be index 0.
        EXPECT_EQ(list.Find(c.address) == 0, c.matches) << c.pattern << " against " << c.address;
    }
}

TEST(IPPatternList, OneWildcardSwitchesTheWholeListToOctets)
{
    CIPPatternList list = MakeList({"10.0.0.5", "10.0.0.*", "10.0.0.1"});
    EXPECT_TRUE(list.ComparesOctets());
    EXPECT_EQ(list.Find("10.0.0.5"), 0);
    EXPECT_EQ(list.Find("10.0.0.1"), 1);  // the first match in list order
    // Octet mode also applies to entries without a wildcard: 010 and 005 are read as 10 and 5,
    // which matches entry 0.
    EXPECT_EQ(list.Find("010.0.0.005"), 0);
    EXPECT_EQ(list.Find("10.0.1.1"), -1);
}

TEST(IPPatternList, MemorySizeCountsEntriesAndTexts)
{
    CIPPatternList empty = MakeList({});
    CIPPatternList two = MakeList({"10.0.0.1", "192.168.*.*"});
    EXPECT_EQ(two.GetMemorySize() - empty.GetMemorySize(),
              2 * static_cast<int64_t>(sizeof(CIPPatternList::Pattern)) + 8 + 11);
}

TEST(IPMatchList, WithoutListsEveryoneIsAllowed)
{
    CIPMatchList filter;
    int explicitAllow = -1;
    EXPECT_EQ(filter.Check("203.0.113.9", &explicitAllow), 1);
    EXPECT_EQ(explicitAllow, 0);
}

TEST(IPMatchList, ListsDecideInTheirOrder)
{
    CSZList* allowedOnly = nullptr;
    CSZList* disallowed = NewSZList({"10.*.*.*"});
    CSZList* alwaysAllowed = NewSZList({"10.0.0.7"});
    CIPMatchList filter;
    filter.SetLists(&allowedOnly, &disallowed, &alwaysAllowed);
    EXPECT_EQ(disallowed, nullptr);
    EXPECT_EQ(alwaysAllowed, nullptr);

    struct Case {
        const char* address;
        int allowed;
        int explicitAllow;
    } cases[] = {
        {"10.0.0.7", 1, 1},  // always-allowed wins over disallowed
        {"10.0.0.8", 0, 0},
        {"192.0.2.1", 1, 0},
    };
    for (const Case& c : cases) {
        int explicitAllow = -1;
        EXPECT_EQ(filter.Check(c.address, &explicitAllow), c.allowed) << c.address;
        EXPECT_EQ(explicitAllow, c.explicitAllow) << c.address;
    }
}

TEST(IPMatchList, AnAllowedOnlyListRefusesEveryoneElse)
{
    CSZList* allowedOnly = NewSZList({"192.0.2.*"});
    CSZList* alwaysAllowed = NewSZList({"10.0.0.7"});
    CIPMatchList filter;
    filter.SetLists(&allowedOnly, nullptr, &alwaysAllowed);
    int explicitAllow = -1;
    EXPECT_EQ(filter.Check("192.0.2.44", &explicitAllow), 1);
    EXPECT_EQ(explicitAllow, 1);
    EXPECT_EQ(filter.Check("10.0.0.7", &explicitAllow), 0);
    EXPECT_EQ(explicitAllow, 0);

    // An allowed-only list that holds nothing refuses every address.
    CSZList* none = NewSZList({});
    filter.SetLists(&none, nullptr, nullptr);
    EXPECT_EQ(filter.Check("192.0.2.44", &explicitAllow), 0);

    // Setting the lists again drops what was there.
    filter.SetLists(nullptr, nullptr, nullptr);
    EXPECT_EQ(filter.Check("192.0.2.44", &explicitAllow), 1);
}

TEST(IPMatchList, ClearRemovesTheListsAndTheirMemory)
{
    CSZList* disallowed = NewSZList({"10.0.0.1", "10.0.0.2"});
    CIPMatchList filter;
    // The size without lists is the baseline; Clear has to bring the size back to exactly this
    // value.
    const int64_t bare = filter.GetMemorySize();
    filter.SetLists(nullptr, &disallowed, nullptr);
    EXPECT_GT(filter.GetMemorySize(), bare);
    // The flag is optional: a null pointer still gives the verdict.
    EXPECT_EQ(filter.Check("10.0.0.2", nullptr), 0);
    filter.Clear();
    EXPECT_EQ(filter.GetMemorySize(), bare);
    EXPECT_EQ(filter.Check("10.0.0.2", nullptr), 1);
}

}  // namespace
