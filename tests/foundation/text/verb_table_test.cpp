// The one lookup of every verb table: whole words and prefixes, without
// regard to case, the first entry that matches winning.
#include "foundation/text/verb_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Plain {
    const char* name;
    int id;
};

struct WithMatch {
    const char* name;
    VerbMatch match;
    int id;
};

const Plain kPlain[] = {{"GETSTATUS", 1}, {"GETSTATISTICS", 2}, {"getstatus", 3}};
const WithMatch kOptions[] = {{"-action", VerbMatch::Prefix, 1}, {"-act", VerbMatch::Whole, 2}, {"-a", VerbMatch::Prefix, 3}};

int IdOf(const Plain* entry)
{
    return entry ? entry->id : 0;
}

int IdOf(const WithMatch* entry)
{
    return entry ? entry->id : 0;
}

}  // namespace

TEST(VerbTable, FindsTheFirstEntryThatNamesTheWord)
{
    struct Case {
        const char* word;
        int plain;   // in kPlain, by whole words
        int option;  // in kOptions
    } cases[] = {
        {"GETSTATUS", 1, 0},
        {"GetStatus", 1, 0},        // case does not count, and the first wins
        {"GETSTATUSX", 0, 0},       // a whole word must end where the name does
        {"GETSTAT", 0, 0},
        {"", 0, 0},
        {"-actionGETSTATUS", 0, 1}, // a prefix carries a value
        {"-ACTION", 0, 1},
        {"-act", 0, 2},             // not -action's prefix: the word is shorter
        {"-actor", 0, 3},           // only the short prefix matches
        {"action", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdOf(FindVerb(kPlain, c.word)), c.plain) << c.word;
        EXPECT_EQ(IdOf(FindVerb(kOptions, c.word)), c.option) << c.word;
    }
    EXPECT_EQ(FindVerb(kPlain, nullptr), nullptr);
}

TEST(VerbTable, ARunTimeListIsLookedUpTheSameWay)
{
    std::vector<Plain> added{{"DIRGET", 7}, {"DirGet", 8}};
    ASSERT_NE(FindVerb(added, "dirget"), nullptr);
    EXPECT_EQ(FindVerb(added, "dirget")->id, 7);
    EXPECT_EQ(FindVerb(std::vector<Plain>{}, "dirget"), nullptr);
}

TEST(VerbTable, MatchesByteForByteBeyondAsciiLetters)
{
    EXPECT_TRUE(VerbMatches("-Über", "-Über"));
    EXPECT_FALSE(VerbMatches("-über", "-Über")) << "only ASCII letters fold";
    EXPECT_TRUE(VerbMatches("-X1_Y", "-x1_y"));
    EXPECT_FALSE(VerbMatches("-x", "-x1", VerbMatch::Prefix)) << "the word is shorter than the prefix";
}

TEST(VerbTable, TheWithCaseKindsCompareByteForByte)
{
    struct Case {
        const char* word;
        VerbMatch match;
        bool matches;
    } cases[] = {
        {"-appisnewer", VerbMatch::WholeWithCase, true},
        {"-AppIsNewer", VerbMatch::WholeWithCase, false},
        {"-appisnewerx", VerbMatch::WholeWithCase, false},
        {"-appisnewerx", VerbMatch::PrefixWithCase, true},
        {"-APPISNEWERX", VerbMatch::PrefixWithCase, false},
        {"-APPISNEWERX", VerbMatch::Prefix, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerbMatches(c.word, "-appisnewer", c.match), c.matches) << c.word;
}
