// The n-gram agents trained from their lists, the minimum of training
// entries below which a spam agent scores 0, and a matcher built from its
// lists and then from the agent files it wrote.
#include "message/email.h"
#include "message/word_table.h"
#include "spam/learning/boundary_ngram_agent.h"
#include "spam/learning/ngram_matcher_pair.h"
#include "spam/learning/sender_ngram_agent.h"
#include "spam/spam_blocker.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Trains n-gram agents and a matcher from list files written to a temporary folder and checks
// their counts and scores. List text goes to disk through WriteList, TrainFromList turns it into
// gram counts, Rebuild weighs a spam agent against the plain one, and ClassifySender gives the
// score. The agents train only once their training folder exists, so the tests create it first.
// The matcher test enters its own working folder, since its agent paths are relative.
void WriteList(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the list is complete on disk
    // before an agent reads it. Opening it also empties an older list of that name.
    std::ofstream(path, std::ios::binary) << text;
}

// count distinct entries made by printf form (of the index and a number
// from it), one a line.
std::string GeneratedList(const char* form, int count)
{
    std::string list;
    char entry[128];
    for (int i = 0; i < count; ++i) {
        // The index alone keeps the entries distinct. For index 1 the second number is 7919, so
        // kSpamSenders gives "promo1.deals@bulk-offer-1eef.biz". A form must take its two integers
        // in this order.
        std::snprintf(entry, sizeof entry, form, i, i * 7919 % 65536);
        list += entry;
        list += "\r\n";
    }
    return list;
}

const char* const kSpamSenders = "promo%d.deals@bulk-offer-%x.biz";
const char* const kPlainSenders = "jane.doe.%d@mail.university%x.edu";

class NGramAgentTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return folder.Path() + name; }

    TempFolder folder;
    // Built from folder, so it must stay declared after it. This is only a path: a test that wants
    // training creates the folder.
    std::string trainingFolder = folder.Path() + "training/";
};

TEST_F(NGramAgentTest, ListTrainsOnceForEachDistinctEntry)
{
    CSenderNGramAgent agent(Path("agent.twml").c_str(), "uid", "name", trainingFolder.c_str());
    // One entry counts out of three: the bare number is dropped and the last address differs from
    // the second only in case.
    WriteList(Path("list.dat"), "12345\r\nJohn.Smith@Example.com\r\njohn.smith@example.COM;");
    // Without its training folder the agent is not trained.
    agent.TrainFromList(Path("list.dat").c_str(), false);
    EXPECT_EQ(agent.wordCounts, nullptr);

    std::filesystem::create_directory(trainingFolder);
    agent.TrainFromList(Path("list.dat").c_str(), false);
    EXPECT_EQ(agent.documents, 1);
    EXPECT_EQ(agent.changed, 1);
    ASSERT_NE(agent.wordCounts, nullptr);
    EXPECT_EQ(agent.wordCounts->Find("john.s"), 1);
    EXPECT_EQ(agent.wordCounts->Find("@examp"), 1);

    // Counts exist: a list trains them again only when forced.
    WriteList(Path("list.dat"), "a.b.c.d.e.f@example.org\nx.y.z.w.v@example.net\n");
    agent.TrainFromList(Path("list.dat").c_str(), false);
    EXPECT_EQ(agent.documents, 1);
    agent.TrainFromList(Path("list.dat").c_str(), true);
    // Two and not three: a forced training starts from empty counts instead of adding to the old
    // ones, so "john.s" is gone too.
    EXPECT_EQ(agent.documents, 2);
    EXPECT_EQ(agent.wordCounts->Find("john.s"), -1);
    agent.TrainFromList(Path("missing.dat").c_str(), true);
    EXPECT_EQ(agent.documents, 0);
    // A forced training from a missing list leaves an empty table, not a null one; GetEntry gives
    // null past the last word.
    EXPECT_EQ(agent.wordCounts->GetEntry(0), nullptr);
}

TEST_F(NGramAgentTest, SpamAgentScoresOnlyFromThreeHundredEntries)
{
    std::filesystem::create_directory(trainingFolder);
    WriteList(Path("plain.dat"), GeneratedList(kPlainSenders, 300));
    CSenderNGramAgent plain(Path("plain.twml").c_str(), "plain", "plain", trainingFolder.c_str());
    plain.TrainFromList(Path("plain.dat").c_str(), false);

    for (const int entries : {299, 300}) {
        SCOPED_TRACE(entries);
        WriteList(Path("spam.dat"), GeneratedList(kSpamSenders, entries));
        // A new agent each round holds no counts yet, so the unforced training takes the list just
        // written.
        CSenderNGramAgent spam(Path("spam.twml").c_str(), "spam", "spam", trainingFolder.c_str());
        spam.TrainFromList(Path("spam.dat").c_str(), false);
        ASSERT_EQ(spam.documents, entries);
        CSpamAgent* const others[] = {&plain};
        spam.Rebuild(false, others, nullptr);
        // Neither address is in a list; they score by the grams they share with the generated
        // ones, such as "@bulk-".
        const float spamLike = spam.ClassifySender("promo.deals@bulk-offer-ab.biz", plain);
        const float plainLike = spam.ClassifySender("john.doe@mail.university.edu", plain);
        if (entries < 300) {
            EXPECT_EQ(spamLike, 0.0f);
            EXPECT_EQ(plainLike, 0.0f);
        } else {
            EXPECT_GT(spamLike, 0.5f);
            EXPECT_LT(plainLike, spamLike);
        }
    }
}

TEST_F(NGramAgentTest, MessageGramsAreThoseOfTheUnwrappedSenderAndOfTheBoundary)
{
    CEmail email;
    AttachRaw(email, "From: John <john.smith@example.org>\r\nContent-Type: multipart/mixed;\r\n"
                     " boundary=\"----=_NextPart_000_0012_01C8A1B2.3C4D5E6F\"\r\n\r\nText\r\n");
    email.SetSender("prvs=1234abcd=john.smith@example.org");
    CSenderNGramAgent sender(Path("s.twml").c_str(), "s", "s", trainingFolder.c_str());
    CBoundaryNGramAgent boundary(Path("b.twml").c_str(), "b", "b", trainingFolder.c_str());
    CWordTable senderGrams(100);
    sender.AddMessageGrams(email, senderGrams);
    // The From field holds the same address, so a count of 1 shows that the grams came from one of
    // the two only.
    EXPECT_EQ(senderGrams.Find("john.s"), 1);
    EXPECT_EQ(senderGrams.Find("@examp"), 1);
    EXPECT_EQ(senderGrams.Find("prvs=a"), -1);
    CWordTable boundaryGrams(100);
    boundary.AddMessageGrams(email, boundaryGrams);
    EXPECT_EQ(boundaryGrams.Find("----=_n"), 1);
    // Runs of hex digits become a single 9, so the boundary ends in "_9_9_9.9". This is the last
    // gram taken, as the one at the very end is left out.
    EXPECT_EQ(boundaryGrams.Find("_9_9_9."), 1);

    // A message without sender or boundary gives no gram.
    CEmail plain;
    AttachRaw(plain, "Subject: plain\r\n\r\nText\r\n");
    CWordTable none(100);
    sender.AddMessageGrams(plain, none);
    boundary.AddMessageGrams(plain, none);
    EXPECT_EQ(none.GetEntry(0), nullptr);
}

TEST(NGramMatcherPair, BuiltFromTheListsThenFromTheAgentFilesItWrote)
{
    TempFolder folder;
    WorkingFolderScope inFolder(folder.Path());
    std::filesystem::create_directories("patternmatch/training/spam");
    std::filesystem::create_directories("patternmatch/training/nonspam");
    WriteList(kBoundarySpamAgentFiles.trainingList, GeneratedList("----=_NextPart_000_%04d_01C8A1B2.%08X", 320));
    WriteList(kBoundaryNonSpamAgentFiles.trainingList,
              GeneratedList("Apple-Mail=_%d-ABCD-%X", 150) + GeneratedList("_000_mail%dexchange%X_", 150));
    CSpamBlocker blocker(nullptr, nullptr);
    CSpamBlockerSettings settings;
    settings.Patterns().contentMatching = 2;

    // Not in the list, but with its hex runs reduced it has the same shape as the 320 spam
    // entries: "----=_N9xtP9rt_9_9_9.9".
    const char* nextPart = "----=_NextPart_000_0017_01D2B3C4.5E6F7A8B";
    const char* appleMail = "Apple-Mail=_4F1B2C3D-1111-2222";
    float scores[2] = {};
    for (float& score : scores) {
        std::unique_ptr<CNGramMatcher> matcher = MakeBoundaryNGramMatcher(blocker);
        ASSERT_TRUE(matcher->Configure(settings));
        auto& pair = static_cast<CNGramMatcherPair&>(*matcher);
        EXPECT_EQ(pair.SpamAgent().action, 2);
        // In the second round this number can come only from the agent file, as the lists are gone
        // by then.
        EXPECT_EQ(pair.SpamAgent().documents, 320);
        score = matcher->Score(nextPart);
        EXPECT_GT(score, 0.5f);
        EXPECT_LT(matcher->Score(appleMail), score);
        // The second pair has only the files to build from.
        std::filesystem::remove(kBoundarySpamAgentFiles.trainingList);
        // Removing a file that is already gone is no error, so the second round may repeat this.
        std::filesystem::remove(kBoundaryNonSpamAgentFiles.trainingList);
    }
    EXPECT_TRUE(std::filesystem::exists(kBoundarySpamAgentFiles.file));
    EXPECT_TRUE(std::filesystem::exists(kBoundaryNonSpamAgentFiles.file));
    // Exact equality is meant: writing and reading the agents must lose nothing that the score
    // depends on.
    EXPECT_EQ(scores[1], scores[0]);
}

}  // namespace
