/*
 * Drives the table of local addresses through adding, removing, searching, listing and clearing.
 * Each test builds its own table and mostly runs a list of rows against it, some of which depend
 * on the state left by the rows before. Together they fix the rules that callers rely on: letter
 * case does not matter, an address is stored once in lower case with a count of its sources, and
 * exact entries are searched before wildcards.
 */
#include "mailcore/local_address_table.h"

#include <gtest/gtest.h>

// The count follows different types, not calls: the second user entry leaves it at 1 and the group
// raises it to 2, still in one entry. Empty and null addresses are ignored. Remove is given no
// type and lowers the count by one, so two calls are needed before the entry goes, and a third
// does no harm.
TEST(LocalAddressTable, CountsSourcesOfDifferentTypes)
{
    CLocalAddressTable table;
    struct Step {
        char op;  // 'a' add, 'r' remove
        const char* address;
        int32_t type;
        int32_t count;  // of "Sales@Example.com" afterwards; 0 = gone
        int32_t entries;
    } steps[] = {
        {'a', "Sales@Example.com", kLocalUser, 1, 1},
        {'a', "sales@example.com", kLocalUser, 1, 1},
        {'a', "SALES@EXAMPLE.COM", kLocalGroup, 2, 1},
        {'a', "", kLocalGroup, 2, 1},
        {'a', nullptr, kLocalGroup, 2, 1},
        {'r', "other@example.com", 0, 2, 1},
        {'r', "sales@example.com", 0, 1, 1},
        {'r', "sales@example.com", 0, 0, 0},
        {'r', "sales@example.com", 0, 0, 0},
    };
    for (const Step& s : steps) {
        if (s.op == 'a')
            table.Add(s.address, s.type);
        else
            table.Remove(s.address);
        const LocalAddressEntry* entry = table.Find("Sales@Example.com");
        if (s.count == 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->count, s.count);
            // The type of the first source stays, both when the group joins and after one source
            // is removed.
            EXPECT_EQ(entry->type, kLocalUser);
            EXPECT_EQ(entry->address, "sales@example.com");
        }
        EXPECT_EQ(table.Count(), s.entries);
    }
}

TEST(LocalAddressTable, ExactEntriesBeforeWildcardsInOrder)
{
    CLocalAddressTable table;
    table.Add("*@Lists.Example.com", kLocalRoute);
    table.Add("info-?@example.com", kLocalResponder);
    // Wildcards are tried in the order they were added, so this one, which matches every address
    // with an '@', must come after the narrower ones.
    table.Add("*@*", kLocalGroup);
    // Added last and also matched by the first wildcard, yet found first because exact entries
    // take precedence.
    table.Add("boss@lists.example.com", kLocalUser);
    struct Case {
        const char* address;
        const char* found;
    } cases[] = {
        {"BOSS@lists.example.com", "boss@lists.example.com"},
        {"anyone@LISTS.example.com", "*@lists.example.com"},
        {"info-1@example.com", "info-?@example.com"},
        {"info-12@example.com", "*@*"},
        {"no-at-sign", nullptr},
    };
    for (const Case& c : cases) {
        const LocalAddressEntry* entry = table.Find(c.address);
        if (!c.found)
            EXPECT_EQ(entry, nullptr) << c.address;
        else
            EXPECT_EQ(entry ? entry->address : "<none>", c.found) << c.address;
    }
    // A wildcard is removed by its own text. '?' stands for exactly one character, so info-12 had
    // only this entry to match and now finds nothing.
    table.Remove("*@*");
    EXPECT_EQ(table.Find("info-12@example.com"), nullptr);
    std::string all;
    table.AppendAll(all, ";");
    // Exact entries are listed before wildcards, and the separator follows the last entry too.
    EXPECT_EQ(all, "boss@lists.example.com;*@lists.example.com;info-?@example.com;");
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Find("boss@lists.example.com"), nullptr);
}

TEST(LocalAddressTable, TypeNames)
{
    // Values without a name of their own, such as 0 and 9, fall back to "User".
    struct Case {
        int32_t type;
        const char* name;
    } cases[] = {{0, "User"}, {1, "User"}, {2, "Group"}, {3, "Route"}, {4, "Responder"}, {5, "Challenge sender"},
                 {6, "Honeypot"}, {9, "User"}};
    for (const Case& c : cases)
        EXPECT_STREQ(LocalAddressTypeName(c.type), c.name) << c.type;
}

TEST(LocalAddressTable, LongAddressesAreFoundToo)
{
    CLocalAddressTable table;
    std::string longName(400, 'a');
    table.Add((longName + "@Example.com").c_str(), kLocalUser);
    std::string upper(400, 'A');
    // The address has 412 characters and differs from the added one in case throughout, so
    // lowering the case must cover its full length.
    EXPECT_NE(table.Find(upper + "@EXAMPLE.COM"), nullptr);
}
