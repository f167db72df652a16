/*
 * Checks the access list of a mail folder, kept in acl.dat as lines of an identifier, a blank and
 * right letters. Changes go through SetRights, SetEntries and RemoveEntry and stay in memory until
 * Save writes them. Lookups go through FindEntry and HasRight. Each test works in its own
 * temporary folder and compares either the answers of the object or the bytes of the saved file.
 */
#include "users/mailfolder/data_acl.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadAcl(const TempFolder& temp)
{
    std::ifstream file(temp.Path("acl.dat"), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

struct RightsCase {
    const char* start;   // the line's rights before, null for no line
    const char* change;  // the SetRights argument
    int result;
    const char* after;   // rights after, null for no line
};

TEST(DataACL, SetRightsNormalisesAddsAndRemoves)
{
    // Some letters bring others with them when granted: d adds e and t, c adds k and x, k or x
    // adds c, and e or t adds d. Removing takes out just the letters given, so lrdet without d
    // leaves lret. A change without a sign replaces all rights, and an empty one is refused and
    // leaves the line as it was.
    const RightsCase cases[] = {
        {nullptr, "lrd", 0, "lrdet"},
        {nullptr, "+lrc", 0, "lrckx"},
        {nullptr, "-l", -1, nullptr},
        {nullptr, "", -1, nullptr},
        {"lr", "+k", 0, "lrkc"},
        {"lr", "+x", 0, "lrxc"},
        {"lr", "+e", 0, "lred"},
        {"lrdet", "-d", 0, "lret"},
        {"lrdet", "-dt", 0, "lre"},
        {"lrdet", "wi", 0, "wi"},
        {"lrdet", "t", 0, "td"},
        {"cxkdawiptelrs", "-a", 0, "cxkdwiptelrs"},
        {"lr", "", -1, "lr"},
    };
    for (const RightsCase& c : cases) {
        TempFolder temp;
        CDataACL acl(temp.Path());
        // A null start leaves the list without a line, so a grant has to create one and a removal
        // has nothing to work on.
        if (c.start)
            acl.AppendLine(std::string("user1 ") + c.start);
        EXPECT_EQ(acl.SetRights("user1", c.change), c.result) << c.change;
        std::string rights;
        int32_t index = acl.FindEntry("user1", &rights);
        if (c.after) {
            EXPECT_EQ(index, 0) << c.change;
            EXPECT_EQ(rights, c.after) << (c.start ? c.start : "none") << " " << c.change;
        } else {
            EXPECT_EQ(index, -1) << c.change;
        }
    }
}

TEST(DataACL, IdentifiersDifferingInCaseShareOneLineAndTheFileIsSortedIgnoringCase)
{
    TempFolder temp;
    {
        CDataACL acl(temp.Path());
        EXPECT_EQ(acl.SetRights("zed", "lr"), 0);
        EXPECT_EQ(acl.SetRights("Bob", "lr"), 0);
        EXPECT_EQ(acl.SetRights("alice", "l"), 0);
        // The line found without regard to case is changed in place and keeps its first spelling,
        // Bob. The right letters themselves do depend on case, as the two lookups below show.
        EXPECT_EQ(acl.SetRights("BOB", "+w"), 0);
        EXPECT_EQ(acl.HasRight("bob", 'w'), 1);
        EXPECT_EQ(acl.HasRight("bob", 'W'), 0);
        EXPECT_TRUE(acl.Save());
    }
    // Sorted by byte value, Bob would come before alice. Line breaks stand between the lines, with
    // none after the last.
    EXPECT_EQ(ReadAcl(temp), "alice l\r\nBob lrw\r\nzed lr");
    CDataACL again(temp.Path());
    EXPECT_EQ(again.HasRight("ALICE", 'l'), 1);
    EXPECT_EQ(again.RemoveEntry("Zed"), 0);
    EXPECT_EQ(again.RemoveEntry("zed"), -1);
    EXPECT_TRUE(again.Save());
    EXPECT_EQ(ReadAcl(temp), "alice l\r\nBob lrw");
}

TEST(DataACL, LookupsNeedTheBlankAfterTheIdentifier)
{
    TempFolder temp;
    temp.Write("acl.dat", "user1\r\nuser10 lr\r\nuser2 lrs");
    CDataACL acl(temp.Path());
    std::string rights = "x";
    // The first line has no blank and so doesn't count as an entry, and user10 must not match as a
    // longer form of user1. A failed lookup also clears the rights passed in.
    EXPECT_EQ(acl.FindEntry("user1", &rights), -1);
    EXPECT_EQ(rights, "");
    // The index counts every line of the file, including the one that can't be matched.
    EXPECT_EQ(acl.FindEntry("user2", &rights), 2);
    EXPECT_EQ(rights, "lrs");
    EXPECT_EQ(acl.FindEntry("", &rights), -1);
    EXPECT_EQ(acl.HasRight("user1", 'l'), 0);
    acl.SetEntries({"user2 lrs", "user3 l"});
    ASSERT_TRUE(acl.Lines().has_value());
    // user2 already has a line and user3 gets a new one, so three lines become four.
    EXPECT_EQ(acl.Lines()->size(), 4u);
    EXPECT_TRUE(CDataACL::HasAllRights("lrswi", "wil"));
    EXPECT_FALSE(CDataACL::HasAllRights("lrs", "w"));
}

TEST(DataACL, MissingFileGrantsNothing)
{
    TempFolder temp;
    CDataACL acl(temp.Path());
    EXPECT_EQ(acl.HasRight("anyone", 'l'), 0);
    // A missing file is told apart from an empty list. Saving without a change succeeds and
    // doesn't create the file.
    EXPECT_FALSE(acl.Lines().has_value());
    EXPECT_TRUE(acl.Save());
    EXPECT_FALSE(std::filesystem::exists(temp.Path("acl.dat")));
}

// A change whose write fails stays pending, so the next save writes it.
TEST(DataACL, FailedWriteKeepsTheChangeForTheNextSave)
{
    TempFolder temp;
    CDataACL acl(temp.Path());
    acl.SetRights("user1", "lr");
    // A directory with the name of the temporary file keeps the save from opening it, so the write
    // fails before acl.dat is touched.
    std::filesystem::create_directory(temp.Path("acl.dat.new"));
    EXPECT_FALSE(acl.Save());
    EXPECT_TRUE(acl.IsChanged());
    EXPECT_FALSE(std::filesystem::exists(temp.Path("acl.dat")));
    std::filesystem::remove(temp.Path("acl.dat.new"));
    EXPECT_TRUE(acl.Save());
    EXPECT_FALSE(acl.IsChanged());
    EXPECT_EQ(ReadAcl(temp), "user1 lr");
}

}  // namespace
