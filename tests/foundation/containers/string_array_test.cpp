#include "foundation/containers/string_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Strings(char** array)
{
    std::vector<std::string> strings;
    for (char** s = array; s && *s; ++s)
        strings.push_back(*s);
    return strings;
}

TEST(StringArray, AddUniqueSubstringKeepsOnlyTheLongestTexts)
{
    struct Step {
        const char* text;
        int added;
        std::vector<std::string> after;
    };
    const Step steps[] = {
        {"free", 1, {"free"}},
        {"fre", 0, {"free"}},
        {"pills", 1, {"free", "pills"}},
        {"free pills", 1, {"free pills"}},
        {"cheap", 1, {"free pills", "cheap"}},
        {"pills", 0, {"free pills", "cheap"}},
    };
    char** array = nullptr;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(AddUniqueSubstring(&array, step.text), step.added);
        EXPECT_EQ(Strings(array), step.after);
    }
    FreeStringArray(array);
    FreeStringArray(nullptr);
}

TEST(StringArray, HeapStringHelpers)
{
    char* text = StrDupCat0("ab");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(StrCatAlloc(&text, "cd"), 1);
    EXPECT_EQ(StrCatAlloc(&text, nullptr), 1);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(StrFind(text, "bc"), text + 1);
    EXPECT_EQ(StrFind(text, "x"), nullptr);
    EXPECT_EQ(StrFind(nullptr, "x"), nullptr);
    std::free(text);

    char* fresh = nullptr;
    EXPECT_EQ(StrCatAlloc(&fresh, "new"), 1);
    EXPECT_STREQ(fresh, "new");
    std::free(fresh);
    EXPECT_EQ(StrDupCat0(nullptr), nullptr);
}

}  // namespace
