// The "If:" header: what it reads and refuses, which tokens it submits,
// and whether it holds for a resource of a given lock token and entity tag.
#include "web/dav/dav_if_header.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

// Each row pairs a header value with Parse's answer and the number of parenthesised lists kept; a
// refused value leaves zero lists, even when it breaks off inside one.
TEST(DavIfHeader, ParsesListsAndRefusesMalformedValues)
{
    struct Case {
        const char* value;
        bool parsed;
        size_t lists;
    } cases[] = {
        {"(<opaquelocktoken:a>)", true, 1},
        {"  (<opaquelocktoken:a> [\"etag\"]) (Not <DAV:no-lock>)", true, 2},
        {"<http://h/p> (<t1>) (<t2>) <http://h/q> ([\"e\"])", true, 3},
        {"(not<t>)", true, 1},
        {"", false, 0},
        {"()", false, 0},
        {"(<t>", false, 0},
        {"(<t)", false, 0},
        {"([e)", false, 0},
        {"(t)", false, 0},
        {"<t>", false, 0},
        {"opaquelocktoken:t", false, 0},
        {"(Not)", false, 0},
    };
    for (const Case& c : cases) {
        CDavIfHeader header;
        EXPECT_EQ(header.Parse(c.value), c.parsed) << c.value;
        EXPECT_EQ(header.Lists().size(), c.lists) << c.value;
    }
    CDavIfHeader tagged;
    // The tag before the parentheses becomes the list's resource, and Not becomes a flag on the
    // condition after it, so this value yields two conditions and not four.
    ASSERT_TRUE(tagged.Parse("<http://h/p> (Not <t1> [\"e\"])"));
    ASSERT_EQ(tagged.Lists()[0].conditions.size(), 2u);
    EXPECT_EQ(tagged.Lists()[0].resource, "http://h/p");
    EXPECT_TRUE(tagged.Lists()[0].conditions[0].negated);
    // The entity tag loses its square brackets but keeps its quotes, so it compares directly with
    // a quoted tag.
    EXPECT_EQ(tagged.Lists()[0].conditions[1].value, "\"e\"");
    EXPECT_TRUE(tagged.Lists()[0].conditions[1].entityTag);
}

// Submits asks whether a token is named without Not; HoldsFor asks whether one list is true for
// the resource. With no lock and tag "e", the value (<t> ["e"]) (Not <DAV:no-lock> ["e"]) submits
// t although its first list fails, and holds through its second. A list tagged for another path
// demands nothing of this one.
TEST(DavIfHeader, SubmitsAndHolds)
{
    struct Case {
        const char* value;
        const char* path;
        const char* lockToken;
        const char* entityTag;
        bool submitsT;
        bool holds;
    } cases[] = {
        {"(<t>)", "/p", "t", "", true, true},
        {"(<t>)", "/p", "", "", true, false},
        {"(<u>)", "/p", "t", "", false, false},
        {"(Not <t>)", "/p", "t", "", false, false},
        {"(Not <DAV:no-lock>)", "/p", "", "", false, true},
        {"(<u>) (<t>)", "/p", "t", "", true, true},
        {"(<t> [\"e\"])", "/p", "t", "\"e\"", true, true},
        {"(<t> [\"e\"])", "/p", "t", "\"f\"", true, false},
        {"(<t> [\"e\"]) (Not <DAV:no-lock> [\"e\"])", "/p", "", "\"e\"", true, true},
        {"(<t> [\"x\"]) (Not <DAV:no-lock> [\"x\"])", "/p", "t", "\"e\"", true, false},
        {"<http://h:8080/p/> (<t>)", "/p", "t", "", true, true},
        {"</p> (<u>)", "/p", "t", "", false, false},
        {"<http://h/q> (<u>)", "/p", "t", "", false, true},
    };
    for (const Case& c : cases) {
        CDavIfHeader header;
        ASSERT_TRUE(header.Parse(c.value)) << c.value;
        EXPECT_EQ(header.Submits("t"), c.submitsT) << c.value;
        std::vector<std::string_view> tokens;
        // An empty lockToken stands for a resource without a lock, so the vector must stay empty
        // and not hold one empty token.
        if (*c.lockToken)
            tokens.emplace_back(c.lockToken);
        EXPECT_EQ(header.HoldsFor(c.path, tokens, c.entityTag), c.holds) << c.value;
    }
}

}  // namespace
