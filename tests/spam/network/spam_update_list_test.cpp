// The downloadable expression lists: how a file's text splits and unquotes,
// and that a list that would match every message is refused whole.
#include "foundation/rules/rule_expr.h"
#include "spam/network/spam_update_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Empty pieces between separators are dropped. In the quoted case "\n" is a backslash and a
// letter, not a line end, so the text stays one item until unescaping; the unknown escape "\q"
// becomes "q".
TEST(SpamUpdateListTest, ItemsSplitAtLineEndsAndCommasAndQuotedContentIsUnescaped)
{
    struct Case {
        const char* text;
        // When false, quotes and backslashes stay as written. When true, an item needs both quotes
        // to be changed, so a half-quoted one is kept as it is.
        bool unquote;
        std::vector<std::string> items;
    } cases[] = {
        {"cheap pills\r\nfree money,win now\n\n,", false, {"cheap pills", "free money", "win now"}},
        {"\"a\\tb\\nc\\\\d\\qe\"", true, {"a\tb\nc\\dqe"}},
        {"\"a\\tb\"", false, {"\"a\\tb\""}},
        {"\"half quoted", true, {"\"half quoted"}},
        {"\"\"", true, {}},
        {"", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitUpdateList(c.text, c.unquote), c.items) << c.text;
}

// One item that matches everything, such as "*" beside "viagra", refuses the whole list, and so
// does a text that leaves no items.
TEST(SpamUpdateListTest, AListMatchingEveryTextIsRefused)
{
    struct Case {
        const char* text;
        char kind;
        bool kept;
    } cases[] = {
        {"viagra\ncasino", '_', true},
        {"*.badhost.example", '*', true},
        {"viagra\n*", '*', false},
        {"viagra,\"\"", '_', true},  // the empty item is left out
        {"\n,\r\n", '_', false},
        {"reg(.*)", '_', false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CRuleExpr> list = CompileUpdateList(c.text, c.kind, true);
        EXPECT_EQ(list != nullptr, c.kept) << c.text;
        if (!list)
            continue;
        int position = -1;
        // The text contains none of the kept items, so 1 is the result for no hit.
        EXPECT_EQ(list->Match("an ordinary message", &position, nullptr), 1) << c.text;
    }
}
