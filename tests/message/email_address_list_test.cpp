// Address lists: header text split into addresses, uniqueness and
// ownership, and the search for addresses in free text.
#include "message/email_address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // address, name

// Flattens the list into address and name pairs, so that one comparison checks content, order and
// length. A null display name becomes "", because a std::string must not be built from null.
Pairs ListOf(const CEmailAddressList& list)
{
    Pairs out;
    for (int32_t i = 0; i < list.count; ++i) {
        const char* name = list.items[i]->GetDisplayName();
        out.emplace_back(list.GetAddressText(i), name ? name : "");
    }
    return out;
}

TEST(EmailAddressList, ParsesHeaderText)
{
    // Commas, semicolons, spaces or just adjoining angle brackets separate addresses, but a comma
    // inside quotes belongs to the name. An unquoted name such as John Doe is dropped and the
    // address stands in as the display name. Repeats that differ in case keep the first spelling,
    // and text that is no address is skipped.
    const std::pair<const char*, Pairs> cases[] = {
        {"\"Ann\" <ann@example.com>, \"Bob\" <bob@example.com>, \"Cy\" <cy@example.com>",
         {{"ann@example.com", "Ann"}, {"bob@example.com", "Bob"}, {"cy@example.com", "Cy"}}},
        {"ann@example.com bob@example.com cy@example.com",
         {{"ann@example.com", "ann@example.com"},
          {"bob@example.com", "bob@example.com"},
          {"cy@example.com", "cy@example.com"}}},
        {"ann@example.com, bob@example.com, cy@example.com",
         {{"ann@example.com", "ann@example.com"},
          {"bob@example.com", "bob@example.com"},
          {"cy@example.com", "cy@example.com"}}},
        {"ann@example.com, \"Doe, John\" <john@example.com>",
         {{"ann@example.com", "ann@example.com"}, {"john@example.com", "Doe, John"}}},
        {"John Doe <john@example.com>", {{"john@example.com", "john@example.com"}}},
        {"<a@example.com><b@example.com>;c@example.com",
         {{"a@example.com", "a@example.com"},
          {"b@example.com", "b@example.com"},
          {"c@example.com", "c@example.com"}}},
        {"not an address, ann@example.com, ANN@example.com, ann@EXAMPLE.com",
         {{"ann@example.com", "ann@example.com"}}},
        {"\"a, \\\"b\\\" c\" <q@example.com>", {{"q@example.com", "a, \"b\" c"}}},
        {",, ,", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // A fresh list for each case, so an address from an earlier case cannot count as a
        // duplicate.
        CEmailAddressList list;
        list.Parse(text);
        EXPECT_EQ(ListOf(list), expected);
    }
    CEmailAddressList list;
    list.Parse("a@example.com");
    // Null text returns false and also empties the list, which held one address.
    EXPECT_FALSE(list.Parse(nullptr));
    EXPECT_EQ(list.count, 0);
    // The same two entries give true with the address last and false with the x last, so false
    // does not mean that the text held no valid address.
    EXPECT_TRUE(list.Parse("x, a@example.com"));
    EXPECT_FALSE(list.Parse("a@example.com, x"));
}

TEST(EmailAddressList, OwnershipAndUniqueness)
{
    CEmailAddressList list;
    EXPECT_TRUE(list.AddText("a@example.com"));
    EXPECT_TRUE(list.AddText("A@example.com"));  // duplicates allowed here
    EXPECT_FALSE(list.AddText("nonsense"));
    EXPECT_FALSE(list.AddText(""));
    // Uniqueness ignores case, so this matches the entries already there. The list then holds a, A
    // and b, which makes the count 3.
    EXPECT_FALSE(list.AddUniqueText("a@EXAMPLE.com"));
    EXPECT_TRUE(list.AddUniqueText("b@example.com"));
    EXPECT_EQ(list.count, 3);
    EXPECT_TRUE(list.ContainsText("B@Example.Com"));
    EXPECT_FALSE(list.ContainsText(""));
    EXPECT_FALSE(list.ContainsText(nullptr));

    // The pointer is passed as an lvalue, so the list can take it on success and leave it alone on
    // refusal. An address like x@y is refused and the pointer stays set; the valid one below is
    // taken and its pointer becomes null.
    auto invalid = std::make_unique<CEmailAddress>("x@y", nullptr);
    EXPECT_FALSE(list.AddValid(invalid));
    EXPECT_TRUE(invalid);  // still the caller's
    auto valid = std::make_unique<CEmailAddress>("c@example.com", nullptr);
    EXPECT_TRUE(list.AddUnique(valid));
    EXPECT_FALSE(valid);

    // Ownership passes to the caller and the later entries move down, leaving A, b and c. An index
    // equal to the count is already out of range and gives null, as does -1 for the text.
    std::unique_ptr<CEmailAddress> taken = list.TakeAt(0);
    ASSERT_TRUE(taken);
    EXPECT_STREQ(taken->GetAddress(), "a@example.com");
    EXPECT_EQ(list.TakeAt(list.count), nullptr);
    EXPECT_EQ(list.GetAddressText(-1), nullptr);
    EXPECT_EQ(list.GetAddressText(list.count), nullptr);

    list.InsertAt(0, std::move(taken));
    EXPECT_STREQ(list.GetAddressText(0), "a@example.com");

    CEmailAddressList other;
    other.AddText("b@example.com");
    other.AddText("d@example.com");
    // The duplicate b is not added, d goes to the end, and the other list is emptied of both. The
    // second call brings only D, a duplicate by case, so it returns false, yet the other list is
    // emptied again.
    EXPECT_TRUE(list.TakeAll(other));
    EXPECT_EQ(other.count, 0);
    EXPECT_STREQ(list.GetAddressText(list.count - 1), "d@example.com");
    other.AddText("D@example.com");
    EXPECT_FALSE(list.TakeAll(other));
    EXPECT_EQ(other.count, 0);
    list.Clear();
    EXPECT_EQ(list.count, 0);
}

TEST(EmailAddressList, FindsAddressesInFreeText)
{
    struct Case {
        const char* text;
        int maxCount;
        std::vector<std::string> found;
    };
    // An address inside an http or https link is passed over, whatever the case of the scheme,
    // while one after mailto: is found. Surrounding brackets, quotes and a closing full stop are
    // left out, an unknown top-level domain is refused, and a repeat is added once.
    const Case cases[] = {
        {"Write to ann@example.com or (bob@example.org).", 10, {"ann@example.com", "bob@example.org"}},
        {"see http://user@example.com/page and mailto:cy@example.net", 10, {"cy@example.net"}},
        {"HTTPS://x@example.com/", 10, {}},
        {"a link <a href=\"mailto:dee@example.com\">", 10, {"dee@example.com"}},
        {"fake@example.notatld real@example.de", 10, {"real@example.de"}},
        {"one@example.com two@example.com", 1, {"one@example.com"}},
        {"dup@example.com DUP@example.com", 10, {"dup@example.com"}},
        {"no addresses here", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CEmailAddressList list;
        // The limit of 100000 lies far beyond these texts, so only maxCount can cut the search
        // short here.
        const int added = FindAddressesInText(c.text, c.maxCount, 100000, list);
        std::vector<std::string> found;
        for (int32_t i = 0; i < list.count; ++i)
            found.emplace_back(list.GetAddressText(i));
        EXPECT_EQ(found, c.found);
        // The result counts addresses added, not matches seen: the dup case has two matches and
        // returns 1.
        EXPECT_EQ(added, static_cast<int>(c.found.size()));
    }
    CEmailAddressList list;
    // The limit of 5 falls inside the first address, which is still found whole. The second starts
    // at offset 20, past the limit, so the result is 1 although maxCount allows 10.
    EXPECT_EQ(FindAddressesInText("one@example.com and two@example.com", 10, 5, list), 1);
}

}  // namespace
