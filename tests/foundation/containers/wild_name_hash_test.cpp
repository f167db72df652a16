#include "foundation/containers/wild_name_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An item type of its own, as the index takes any type with a name.
class Address {
public:
    Address(const char* text, int* live) : name(strdup(text)), live_(live) { ++*live_; }
    virtual ~Address()
    {
        std::free(name);
        --*live_;
    }

    char* name;

private:
    int* live_;
};

class WildNameHashTest : public ::testing::Test {
protected:
    Address* Put(const char* name)
    {
        auto* item = new Address(name, &live);
        EXPECT_TRUE(index.Add(item)) << name;
        return item;
    }

    std::string Names() const
    {
        CStr text;
        index.AppendNames(&text, ",");
        return text.data ? text.data : "";
    }

    int live = 0;
    CWildNameHash<Address> index{1024};
};

TEST_F(WildNameHashTest, PatternsAnswerWhenNoExactNameMatches)
{
    index.EnablePatterns(1);
    Address* domain = Put("*@Example.com");
    Address* bobAnywhere = Put("bob@*");
    Address* both = Put("*@example.org + a*");
    Address* carol = Put("carol@example.com");
    EXPECT_STREQ(domain->name, "*@example.com");

    struct Case {
        const char* query;
        Address* expected;
    };
    const Case cases[] = {
        {"carol@example.com", carol},      // exact name wins over the pattern
        {"CAROL@EXAMPLE.COM", carol},
        {"bob@example.com", domain},       // first pattern in list order
        {"Dave@EXAMPLE.com", domain},
        {"bob@example.net", bobAnywhere},
        {"alice@example.org", both},       // every part of " + " must match
        {"zed@example.org", nullptr},
        {"example.com", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(index.Find(c.query), c.expected) << (c.query ? c.query : "null");
}

TEST_F(WildNameHashTest, WithoutPatternsAWildcardNameIsPlain)
{
    Address* domain = Put("*@example.com");
    EXPECT_EQ(index.Find("bob@example.com"), nullptr);
    EXPECT_EQ(index.Find("*@EXAMPLE.COM"), domain);
    EXPECT_FALSE(index.PatternsEnabled());
}

TEST_F(WildNameHashTest, EmptyNameIgnoresPatterns)
{
    index.EnablePatterns(1);
    Put("*");
    EXPECT_EQ(index.Find(""), nullptr);
    EXPECT_NE(index.Find("x"), nullptr);
}

TEST_F(WildNameHashTest, DuplicatesFindLatestRemoveEarliest)
{
    index.EnablePatterns(1);
    Address* first = Put("a@b");
    Address* second = Put("A@B");
    Address* firstPattern = Put("*@b");
    Address* secondPattern = Put("*@B");
    EXPECT_EQ(index.Find("a@b"), second);
    EXPECT_EQ(index.Find("x@b"), firstPattern);

    Address* removed = index.Remove("a@b");
    EXPECT_EQ(removed, first);
    EXPECT_EQ(index.Find("a@b"), second);
    delete removed;

    removed = index.Remove("*@b");
    EXPECT_EQ(removed, firstPattern);
    EXPECT_EQ(index.Find("x@b"), secondPattern);
    delete removed;
}

TEST_F(WildNameHashTest, CaseSensitiveIndex)
{
    index.caseSensitive = 1;
    index.EnablePatterns(1);
    Address* exact = Put("Bob@Example.com");
    Address* pattern = Put("*@Example.com");
    EXPECT_STREQ(exact->name, "Bob@Example.com");
    EXPECT_EQ(index.Find("Bob@Example.com"), exact);
    EXPECT_EQ(index.Find("Ann@Example.com"), pattern);
    EXPECT_EQ(index.Find("Ann@example.com"), nullptr);

    // A pattern is removed only by its exact text.
    EXPECT_EQ(index.Remove("*@example.com"), nullptr);
    Address* removed = index.Remove("*@Example.com");
    EXPECT_EQ(removed, pattern);
    delete removed;
}

TEST_F(WildNameHashTest, RemoveFallsBackToTheBuckets)
{
    Address* plain = Put("?x");  // added before patterns were enabled
    index.EnablePatterns(1);
    Address* pattern = Put("?y");
    EXPECT_EQ(index.Remove(nullptr), nullptr);
    Address* removed = index.Remove("?X");
    EXPECT_EQ(removed, plain);
    delete removed;
    removed = index.Remove("?Y");
    EXPECT_EQ(removed, pattern);
    delete removed;
    EXPECT_EQ(index.Remove("?y"), nullptr);
    EXPECT_EQ(live, 0);
}

TEST_F(WildNameHashTest, AppendNamesInBucketOrderThenPatterns)
{
    // Buckets of 8: Zed 6, Amy 2, Bob 2, dave 5.
    CWildNameHash<Address> small(8);
    small.EnablePatterns(1);
    for (const char* n : {"Zed", "*@Domain", "Amy", "dave", "Bob", "?x"})
        small.Add(new Address(n, &live));
    CStr text("names: ");
    small.AppendNames(&text, ";");
    EXPECT_STREQ(text.data, "names: amy;bob;dave;zed;*@domain;?x;");
}

TEST_F(WildNameHashTest, CollidingNamesInOneBucket)
{
    CWildNameHash<Address> single(1);
    std::vector<Address*> items;
    for (const char* n : {"one", "two", "three", "four"})
        items.push_back(new Address(n, &live));
    for (Address* item : items)
        single.Add(item);
    for (Address* item : items)
        EXPECT_EQ(single.Find(item->name), item);
    delete single.Remove("TWO");
    EXPECT_EQ(single.Find("two"), nullptr);
    EXPECT_EQ(single.Find("three"), items[2]);
}

TEST_F(WildNameHashTest, OwnsItsItems)
{
    Address unnamed("x", &live);
    std::free(unnamed.name);
    unnamed.name = nullptr;
    EXPECT_FALSE(index.Add(&unnamed));
    EXPECT_FALSE(index.Add(nullptr));

    index.EnablePatterns(1);
    for (const char* n : {"a", "b", "*@c", "d?"})
        Put(n);
    EXPECT_EQ(live, 5);
    index.Clear();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(Names(), "");
    EXPECT_EQ(index.Find("x@c"), nullptr);

    // Patterns stay enabled after Clear; the destructor deletes what is left.
    {
        CWildNameHash<Address> scoped(16);
        scoped.EnablePatterns(1);
        scoped.EnablePatterns(0);
        EXPECT_TRUE(scoped.PatternsEnabled());
        for (const char* n : {"p", "*q"})
            scoped.Add(new Address(n, &live));
        scoped.Clear();
        scoped.Add(new Address("*r", &live));
        scoped.Add(new Address("s", &live));
        EXPECT_NE(scoped.Find("xr"), nullptr);
        EXPECT_EQ(live, 3);
    }
    EXPECT_EQ(live, 1);
}

}  // namespace
