// The layer's self-test passes on a scratch file and removes it again.
#include "storage/sql_self_test.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(SqlSelfTest, PassesAndLeavesNothingBehind)
{
    TempFolder folder;
    const std::string path = folder.Path("self.db");
    folder.Write("self.db", "not a database");
    EXPECT_EQ(SQLSelfTest(path.c_str()), 0);
    EXPECT_FALSE(folder.Exists("self.db"));
    EXPECT_FALSE(folder.Exists("self.db-journal"));
    EXPECT_EQ(SQLSelfTest(""), -1);
    EXPECT_EQ(SQLSelfTest(folder.Path("absent/self.db").c_str()), -1);
}

}  // namespace
