// The write journal: a complete journal is applied at recovery, an
// incomplete or damaged one is dropped without touching the files.
#include "storage/storage_result.h"
#include "storage/write_journal.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

TEST(WriteJournal, CommitWritesEveryFileAndRemovesTheJournal)
{
    TempFolder folder;
    folder.Write("a", "0123456789");
    CWriteJournal journal(folder.Path("j").c_str());
    journal.Stage(folder.Path("a").c_str(), 2, "xy", 2);
    journal.Stage(folder.Path("a").c_str(), 4, "z", 1);   // joins the previous write
    journal.Stage(folder.Path("b").c_str(), 3, "new", 3);
    ASSERT_EQ(journal.Commit(), kStorageOk);
    EXPECT_TRUE(journal.Empty());
    EXPECT_EQ(folder.Read("a"), "01xyz56789");
    EXPECT_EQ(folder.Read("b"), std::string("\0\0\0new", 6));
    EXPECT_FALSE(folder.Exists("j"));

    CWriteJournal broken(folder.Path("j").c_str());
    broken.Stage(folder.Path("missing/c").c_str(), 0, "c", 1);
    EXPECT_EQ(broken.Commit(), kJournalFailed);
}

TEST(WriteJournal, RecoveryAppliesOnlyACompleteJournal)
{
    TempFolder folder;
    // Make a journal file by committing into a target that cannot be
    // written, so the journal stays behind.
    std::string target = folder.Path("sub/t");
    CWriteJournal journal(folder.Path("j").c_str());
    journal.Stage(target.c_str(), 1, "abc", 3);
    journal.Stage(folder.Path("u").c_str(), 0, "u", 1);
    ASSERT_EQ(journal.Commit(), kJournalFailed);
    std::string kept = folder.Read("j");
    ASSERT_FALSE(kept.empty());
    folder.Write("u", "");

    // Every cut of the journal, and a flipped byte, is dropped.
    for (size_t cut : {size_t{0}, size_t{5}, kept.size() / 2, kept.size() - 1}) {
        folder.Write("j", kept.substr(0, cut));
        EXPECT_EQ(CWriteJournal::Recover(folder.Path("j").c_str()), 0) << cut;
        EXPECT_FALSE(folder.Exists("j"));
    }
    std::string flipped = kept;
    flipped[flipped.size() / 2] ^= 1;
    folder.Write("j", flipped);
    EXPECT_EQ(CWriteJournal::Recover(folder.Path("j").c_str()), 0);
    EXPECT_EQ(folder.Read("u"), "");

    folder.Write("sub/t", "");
    folder.Write("j", kept);
    EXPECT_EQ(CWriteJournal::Recover(folder.Path("j").c_str()), 1);
    EXPECT_EQ(folder.Read("sub/t"), std::string("\0abc", 4));
    EXPECT_EQ(folder.Read("u"), "u");
    EXPECT_FALSE(folder.Exists("j"));
    EXPECT_EQ(CWriteJournal::Recover(folder.Path("j").c_str()), 0);
}
