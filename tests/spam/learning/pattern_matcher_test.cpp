// The pattern matcher: the category tree built from generated training
// folders and agent files, finding categories by name, rebuilding siblings
// against each other, the descent of the classification down the tree, the
// rule-token weights, and held-out messages classified after training.
#include "spam/learning/pattern_matcher.h"

#include "message/email.h"
#include "message/word_table.h"
#include "platform/critical_section.h"
#include "spam/settings/spam_blocker_settings.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using TopicWords = std::vector<const char*>;

const TopicWords kPhishingWords = {"verify", "account", "password", "suspended", "login", "confirm", "banking",
                                   "security", "unusual", "activity", "restore", "access", "locked", "credentials",
                                   "validate", "update", "billing", "alert", "unauthorized", "identity", "reactivate",
                                   "statement", "card", "expire"};
const TopicWords kScamWords = {"inheritance", "transfer", "million", "beneficiary", "barrister", "fund", "deposit",
                               "overseas", "confidential", "proposal", "percent", "partner", "estate", "deceased",
                               "claim", "lottery", "winnings", "diplomat", "consignment", "remit", "attorney",
                               "relative", "abroad", "foreign"};
const TopicWords kDatingWords = {"dating", "singles", "lonely", "hot", "meet", "tonight", "photos", "chat", "profile",
                                 "flirt", "match", "romance", "girls", "wink", "sexy", "nearby", "naughty", "kisses",
                                 "webcam", "affair", "discreet", "desire", "passion", "babe"};
const TopicWords kCleanWords = {"meeting", "agenda", "project", "report", "schedule", "review", "quarterly", "minutes",
                                "colleague", "budget", "draft", "lunch", "invoice", "deadline", "slides", "customer",
                                "workshop", "milestone", "proposal", "feedback", "roadmap", "release", "contract",
                                "training"};
const TopicWords kCommonWords = {"today", "please", "message", "regards", "thanks", "hello", "week", "team", "time",
                            "information"};

// A Date field of a day ago.
std::string RecentDate()
{
    const std::time_t yesterday = std::time(nullptr) - 86400;
    std::tm parts{};
    gmtime_r(&yesterday, &parts);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000\r\n", &parts);
    return text;
}

// A message of a dozen topic words among common ones, different for each
// seed.
std::string TopicMessage(const TopicWords& topic, uint32_t seed, const std::string& date = RecentDate())
{
    std::mt19937 random(seed);
    auto pick = [&](const TopicWords& words) { return words[random() % words.size()]; };
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += std::string(i % 4 == 3 ? pick(kCommonWords) : pick(topic)) + (i % 8 == 7 ? ".\r\n" : " ");
    return date + "From: sender" + std::to_string(seed % 97) + "@example.org\r\nTo: someone@example.net\r\nSubject: " +
           pick(topic) + " " + pick(topic) + "\r\n\r\n" + body;
}

// count generated messages of topic in folder below work.
void WriteCorpus(const TempFolder& work, const std::string& folder, const TopicWords& topic, int count, uint32_t seed)
{
    for (int i = 0; i < count; ++i)
        work.Write(folder + "/m" + std::to_string(i) + ".eml", TopicMessage(topic, seed + i));
}

// The words of a message as a category's training analysis takes them.
std::unique_ptr<CWordTable> WordsOfMessage(CSpamCategory& category, const std::string& raw)
{
    CEmail email;
    AttachRaw(email, raw);
    auto table = std::make_unique<CWordTable>(101);
    category.AddEmail(email, table.get(), table.get());
    return table;
}

std::unique_ptr<CWordTable> WeightTable(const std::vector<std::pair<const char*, int32_t>>& words)
{
    auto table = std::make_unique<CWordTable>(101);
    for (const auto& [word, count] : words)
        table->Increment(word, count);
    return table;
}

std::string NameText(const CStr& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : std::string();
}

// A category of weights (and enough documents) named name.
std::unique_ptr<CSpamCategory> WeightedCategory(const char* name, int32_t action,
                                                const std::vector<std::pair<const char*, int32_t>>& weights)
{
    const std::string uid = CSpamPatternMatcher::UidOf(name);
    auto category = std::make_unique<CSpamCategory>(nullptr, (uid + ".twml").c_str(), uid.c_str(), name, nullptr);
    category->documents = 500;
    category->minimumDocuments = 0;
    category->action = action;
    category->weights = WeightTable(weights);
    return category;
}

class PatternMatcherTest : public ::testing::Test {
protected:
    TempFolder work;
    std::optional<WorkingFolderScope> inFolder;
    CCriticalSection lock;
    LinesLog log{"patternmatch", 5};
    CSpamPatternMatcher matcher{nullptr, &lock, nullptr, &log};

    void SetUp() override { inFolder.emplace(work.Path()); }
    void TearDown() override { inFolder.reset(); }
};

TEST_F(PatternMatcherTest, TheTreeComesFromTheTrainingFoldersAndTheCategoryFiles)
{
    WriteCorpus(work, "patternmatch/training/Spam/Finance/Phishing", kPhishingWords, 60, 1000);
    WriteCorpus(work, "patternmatch/training/Spam/Finance/Scams", kScamWords, 60, 2000);
    WriteCorpus(work, "patternmatch/training/Spam/Adult", kDatingWords, 60, 3000);
    WriteCorpus(work, "patternmatch/training/Spam/Non English", kScamWords, 30, 4000);  // too few
    WriteCorpus(work, "patternmatch/training/Spam/old_samples", kScamWords, 60, 5000);  // "_": not a category
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 60, 6000);
    // A fixed category whose file exists: read with the mark action.
    {
        CSpamAgent privacy("patternmatch/spam.security and privacy.twml", "spam.security and privacy",
                           "Spam/Security and Privacy", "elsewhere");
        privacy.documents = 80;
        privacy.weights = WeightTable({{"encrypted", 900}});
        ASSERT_EQ(privacy.WriteAgent(true), 1);
    }

    CSpamBlockerSettings settings;
    settings.Patterns().categoryActions[5] = 4;  // Spam/Finance/Phishing
    ASSERT_STREQ(SpamPatternSettings::CategoryName(5), "Spam/Finance/Phishing");
    ASSERT_TRUE(matcher.Configure(settings));
    CSpamCategory* root = matcher.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->documents, 270);  // every subfolder's messages, "_" ones too
    ASSERT_NE(matcher.NonSpam(), nullptr);
    EXPECT_EQ(matcher.NonSpam()->documents, 60);
    EXPECT_EQ(matcher.CustomNonSpam(), nullptr);  // no folder, no file

    std::vector<std::string> children;
    for (const auto& child : root->children)
        children.push_back(NameText(child->name));
    EXPECT_EQ(children, (std::vector<std::string>{"Spam/Adult", "Spam/Finance", "Spam/Security and Privacy"}));
    for (const char* file : {"spam.twml", "spam.adult.twml", "spam.finance.twml", "spam.finance.phishing.twml",
                             "spam.finance.scams.twml", "nonspam.twml"})
        EXPECT_TRUE(std::filesystem::exists(std::string("patternmatch/") + file)) << file;
    EXPECT_FALSE(std::filesystem::exists("patternmatch/spam.non english.twml"));
    EXPECT_FALSE(std::filesystem::exists("patternmatch/spam.old_samples.twml"));

    struct Find {
        const char* name;
        const char* found;  // null: none
    } const finds[] = {
        {"Spam/Finance/Credit And Loans", nullptr},  // no such folder here
        {"Spam/finance/phishing", "Spam/Finance/Phishing"},
        {"SPAM/FINANCE", "Spam/Finance"},
        {"spam.finance", "Spam/Finance"},  // by uid
        {"Spam", nullptr},                              // only categories below
        {"Other/Finance", nullptr},
        {"Spam/Non English", nullptr},
    };
    for (const Find& find : finds) {
        CSpamCategory* category = root->FindCategory(find.name);
        EXPECT_EQ(category ? NameText(category->name) : std::string("none"), find.found ? find.found : "none")
            << find.name;
    }
    CSpamCategory* phishing = root->FindCategory("Spam/Finance/Phishing");
    ASSERT_NE(phishing, nullptr);
    EXPECT_EQ(phishing->action, 4);
    EXPECT_EQ(phishing->documents, 60);
    EXPECT_TRUE(phishing->weights);  // rebuilt against its sibling
    CSpamCategory* privacy = root->FindCategory("Spam/Security and Privacy");
    ASSERT_NE(privacy, nullptr);
    EXPECT_EQ(privacy->action, 0);  // its key ("Spam/Security And Privacy") set it to None
    // Keys that name no category of this tree are logged.
    EXPECT_TRUE(log.Has("Pattern matcher category Spam/Non English not found: its action is not used"));
    EXPECT_FALSE(log.Has("Pattern matcher category Spam/Finance/Phishing not found: its action is not used"));
}

// The configured cut-off: the root's own training skips older messages,
// its subcategories train from all of theirs.
TEST_F(PatternMatcherTest, TheRootTrainsOnlyFromMessagesWithinTheCutOff)
{
    WriteCorpus(work, "patternmatch/training/Spam/Finance", kScamWords, 55, 100);
    WriteCorpus(work, "patternmatch/training/Spam/recent", kScamWords, 10, 200);
    for (int i = 0; i < 30; ++i)
        work.Write("patternmatch/training/Spam/Finance/old" + std::to_string(i) + ".eml",
                            TopicMessage(kScamWords, 300 + i, "Date: Mon, 1 Jan 2001 10:00:00 +0000\r\n"));
    CSpamBlockerSettings settings;
    settings.Patterns().patternTrainingAgeSeconds = 30 * 86400;
    ASSERT_TRUE(matcher.Configure(settings));
    ASSERT_NE(matcher.Root(), nullptr);
    EXPECT_EQ(matcher.Root()->documents, 65);
    ASSERT_NE(matcher.Root()->FindCategory("Spam/Finance"), nullptr);
    EXPECT_EQ(matcher.Root()->FindCategory("Spam/Finance")->documents, 85);
}

// Training from the folders says at the default log level what it did:
// each category it trained with the messages it learnt, the folders too
// small to train from, the files passed over and the agent files written.
TEST_F(PatternMatcherTest, TrainingLogsWhatItLearntAndWrote)
{
    WriteCorpus(work, "patternmatch/training/Spam/Finance", kScamWords, 60, 100);
    WriteCorpus(work, "patternmatch/training/Spam/Adult", kDatingWords, 20, 200);
    work.Write("patternmatch/training/Spam/Finance/scan.png", "\x89PNG\r\n");
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 55, 300);
    LinesLog general{"patternmatch", kLogGeneral};
    CSpamPatternMatcher trained{nullptr, &lock, nullptr, &general};
    ASSERT_TRUE(trained.Configure(CSpamBlockerSettings()));
    for (const char* line : {
             "Training pattern matcher Spam from patternmatch/training/Spam",
             "Training pattern matcher Spam/Finance from patternmatch/training/Spam/Finance",
             "Pattern matcher Spam/Finance learnt 60 messages from patternmatch/training/Spam/Finance",
             "Pattern matcher Spam/Adult not trained: patternmatch/training/Spam/Adult holds 20 messages, more than "
             "50 are needed",
             "Pattern matcher Spam learnt 80 messages from patternmatch/training/Spam",
             "Pattern matcher NonSpam learnt 55 messages from patternmatch/training/NonSpam",
             "Training file patternmatch/training/Spam/Finance/scan.png passed over: it does not begin with a header "
             "line (Name: value), so it is no message",
             "Agent file patternmatch/spam.finance.twml written: 60 documents",
             "Agent file patternmatch/spam.twml written: 80 documents",
             "Agent file patternmatch/nonspam.twml written: 55 documents",
         })
        EXPECT_TRUE(general.Has(line)) << line;
    EXPECT_FALSE(std::filesystem::exists("patternmatch/spam.adult.twml"));
}

TEST(PatternMatcherTree, FindCategoryIgnoresCaseInThePrefixAndTheNames)
{
    auto root = WeightedCategory("Spam", 0, {});
    auto finance = WeightedCategory("Spam/Finance", 2, {});
    finance->AddChild(WeightedCategory("Spam/Finance/Credit and Loans", 2, {}));
    root->AddChild(std::move(finance));
    auto goods = WeightedCategory("Spam/Goods and Services", 2, {});
    goods->AddChild(WeightedCategory("Spam/Goods and Services/Software", 2, {}));
    root->AddChild(std::move(goods));
    struct Find {
        const char* name;
        const char* found;
    } const finds[] = {
        {"Spam/Finance/Credit And Loans", "Spam/Finance/Credit and Loans"},
        {"Spam/Goods And Services/Software", "Spam/Goods and Services/Software"},
        {"spam.goods and services", "Spam/Goods and Services"},
        {"Spam/Health And Beauty/Beauty", nullptr},
    };
    for (const Find& find : finds) {
        CSpamCategory* category = root->FindCategory(find.name);
        EXPECT_EQ(category ? NameText(category->name) : std::string("none"), find.found ? find.found : "none")
            << find.name;
    }
}

TEST(PatternMatcherTree, ChildrenAreRebuiltAgainstTheirSiblingsAndAnOnlyChildIsKept)
{
    TempFolder folder;
    auto counted = [&](const char* name, const std::vector<std::pair<const char*, int32_t>>& counts) {
        auto category = WeightedCategory(name, 2, {{"before", 999}});
        category->path.Set(0, "");  // not written
        category->documents = 100;
        category->wordCounts = WeightTable(counts);
        return category;
    };
    auto parent = counted("Spam", {{"cash", 50}});
    parent->AddChild(counted("Spam/A", {{"alpha", 60}, {"shared", 60}}));
    parent->AddChild(counted("Spam/B", {{"beta", 60}, {"shared", 20}}));
    auto single = counted("Spam/C", {{"gamma", 60}});
    single->AddChild(counted("Spam/C/Only", {{"delta", 60}}));
    parent->AddChild(std::move(single));

    parent->RebuildTree(nullptr, true, {}, nullptr);
    CSpamCategory* a = parent->FindCategory("Spam/A");
    CSpamCategory* b = parent->FindCategory("Spam/B");
    ASSERT_TRUE(a->weights && b->weights);
    EXPECT_EQ(a->weights->Find("before"), -1);
    EXPECT_EQ(a->weights->Find("alpha"), 990);   // its own word
    EXPECT_EQ(a->weights->Find("shared"), 750);  // the siblings' counts weigh double
    EXPECT_EQ(b->weights->Find("beta"), 990);
    EXPECT_EQ(b->weights->Find("gamma"), -1);
    EXPECT_EQ(b->weights->Find("shared"), 250);
    // The only child keeps the weights it had.
    CSpamCategory* only = parent->FindCategory("Spam/C/Only");
    ASSERT_TRUE(only->weights);
    EXPECT_EQ(only->weights->Find("before"), 999);
    EXPECT_EQ(only->weights->Find("delta"), -1);
}

// The descent below the root: the threshold, "/Other", the document
// correction, the categories that take part, and the deepest one reached.
TEST(PatternMatcherTree, TheClassificationDescendsToTheBestCategory)
{
    // A table of unknown words scores 0.34 before the factor.
    const float rootFactor = 40.0f / 34.0f;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int32_t>> words;
        float threshold;
        int32_t docsA, docsB;  // documents of the two finance children
        bool otherHighest;     // "Spam/Finance/Other" knows the words best
        const char* name;
        int32_t action;
    } const cases[] = {
        {"root 40 under 50", {{"plain", 1}, {"words", 1}}, 50, 500, 500, false, "", -7},
        {"root 40 at 30: finance, then its best", {{"plain", 1}, {"words", 1}}, 30, 500, 500, false,
         "Spam/Finance/Phishing", 3},
        {"fewer documents weigh more", {{"plain", 1}, {"words", 1}}, 30, 1000, 0, false, "Spam/Finance/Scams", 4},
        {"more documents weigh less", {{"plain", 1}, {"words", 1}}, 30, 0, 1000, false, "Spam/Finance/Phishing", 3},
        {"/Other is never entered", {{"plain", 1}, {"words", 1}}, 30, 500, 500, true, "Spam/Finance", 2},
    };
    for (const Case& c : cases) {
        auto root = WeightedCategory("Spam", 1, {});
        root->factor = rootFactor;
        root->AddChild(WeightedCategory("Spam/Adult", 0, {{"plain", 999}, {"words", 999}}));  // action 0: out
        auto silent = WeightedCategory("Spam/Silent", 4, {});
        silent->weights.reset();  // no weights: out
        root->AddChild(std::move(silent));
        auto finance = WeightedCategory("Spam/Finance", 2, {{"plain", 700}});
        finance->AddChild(WeightedCategory("Spam/Finance/Phishing", 3, {{"plain", 800}}));
        finance->AddChild(WeightedCategory("Spam/Finance/Scams", 4, {{"words", 800}}));
        finance->AddChild(
            WeightedCategory("Spam/Finance/Other", 4, {{"plain", c.otherHighest ? 990 : 10}, {"words", 990}}));
        finance->children[0]->documents = c.docsA;
        finance->children[1]->documents = c.docsB;
        root->AddChild(std::move(finance));
        auto table = WeightTable(c.words);
        CStr name;
        name.Set(0, "");
        int32_t action = -7;
        const float score = root->ClassifyTree(nullptr, nullptr, 45, *table, c.threshold, name, action);
        EXPECT_NEAR(score, 40.0f, 0.01f) << c.what;
        EXPECT_EQ(NameText(name), c.name) << c.what;
        EXPECT_EQ(action, c.action) << c.what;
    }
}

TEST(PatternMatcherTree, ACategoryWithoutWeightsGivesNoVerdict)
{
    LinesLog log("patternmatch", 5);
    auto root = WeightedCategory("Spam", 2, {});
    root->weights.reset();
    root->log = &log;
    auto table = WeightTable({{"cash", 1}});
    CStr name;
    int32_t action = -7;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(root->ClassifyTree(nullptr, nullptr, 45, *table, 50, name, action), 0.0f);
    EXPECT_EQ(action, -7);
    EXPECT_EQ(log.Count("Pattern matcher spam.twml has no weights: it gives no verdict"), 1u);
}

// A damaged root file is logged and kept without data: no verdict.
TEST_F(PatternMatcherTest, ADamagedRootFileIsLoggedAndGivesNoVerdict)
{
    work.Write("patternmatch/spam.twml", "<twkml> not scrambled");
    ASSERT_TRUE(matcher.Configure(CSpamBlockerSettings()));
    ASSERT_NE(matcher.Root(), nullptr);
    EXPECT_TRUE(log.Has("Failed to read patternmatcher patternmatch/spam.twml"));
    auto table = WeightTable({{"cash", 1}});
    PatternMatchResult result;
    ASSERT_TRUE(matcher.Classify(*table, 75, result));
    EXPECT_EQ(result.score, 0.0f);
}

TEST_F(PatternMatcherTest, RuleTokenWeightsAreSetOnTheRootInMemoryOnly)
{
    std::filesystem::create_directories("patternmatch");
    {
        CSpamAgent spam(kSpamRootFile, "spam", "Spam", kSpamRootTraining);
        spam.documents = 400;
        spam.weights = WeightTable({{"cheap", 900}, {"xtwgxpdf", 100}});
        ASSERT_EQ(spam.WriteAgent(true), 1);
    }
    ASSERT_TRUE(matcher.Configure(CSpamBlockerSettings()));
    CSpamCategory* root = matcher.Root();
    ASSERT_NE(root, nullptr);
    struct Weight {
        const char* token;
        int32_t weight;
    } const weights[] = {
        {"cheap", 900},          {"xtwgxpdf", 600},   {"xtwgxdnsbl", 900},     {"xtwgxhoney", 990},
        {"xtwgxziponly", 800},   {"xtwgxpdfonly", 890}, {"xtwgxsenderblank", 990}, {"xtwgxrhsbl", 900},
    };
    for (const Weight& w : weights)
        EXPECT_EQ(root->weights->Find(w.token), w.weight) << w.token;
    EXPECT_EQ(root->changed, 0);
    CSpamAgent reread(kSpamRootFile);
    ASSERT_EQ(reread.ReadAgent(false, true), 1);
    EXPECT_EQ(reread.weights->Find("xtwgxpdf"), 100);
    EXPECT_EQ(reread.weights->Find("xtwgxdnsbl"), -1);

    // An agent without weights gets none.
    CSpamCategory bare(nullptr, "bare.twml");
    CSpamPatternMatcher::SetTokenWeight(bare, "xtwgxdnsbl", 900);
    EXPECT_FALSE(bare.weights);
}

// A root trained from its folder at this start has the rule-token weights
// as one read from its file at the next start has: retraining from the
// training folders used to drop them until the process started again.
TEST_F(PatternMatcherTest, ARootTrainedFromItsFolderHasTheRuleTokenWeightsAtOnce)
{
    WriteCorpus(work, "patternmatch/training/Spam", kScamWords, 60, 7000);
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 60, 8000);
    ASSERT_TRUE(matcher.Configure(CSpamBlockerSettings()));
    ASSERT_NE(matcher.Root(), nullptr);
    ASSERT_TRUE(matcher.Root()->weights);
    CCriticalSection nextLock;
    CSpamPatternMatcher nextStart{nullptr, &nextLock, nullptr, &log};
    ASSERT_TRUE(nextStart.Configure(CSpamBlockerSettings()));
    ASSERT_NE(nextStart.Root(), nullptr);
    for (const char* token : {"xtwgxdnsbl", "xtwgxbaseencode", "xtwgxfs", "xtwgxsenderblank", "xtwgxpdf"}) {
        EXPECT_GT(matcher.Root()->weights->Find(token), 500) << token;
        EXPECT_EQ(matcher.Root()->weights->Find(token), nextStart.Root()->weights->Find(token)) << token;
    }
    CSpamAgent written(kSpamRootFile);
    ASSERT_EQ(written.ReadAgent(false, true), 1);
    EXPECT_EQ(written.weights->Find("xtwgxdnsbl"), -1);  // in memory only
}

// A matcher trained from its folders at this start scores every message as
// the same agents read from their files at the next start: the non-spam
// agents' files keep only the words counted at least five times, so the
// rarer words must not speak for non-spam in memory either (they did,
// until the process started again).
TEST_F(PatternMatcherTest, AMatcherJustTrainedScoresAsItsFilesReadAtTheNextStart)
{
    WriteCorpus(work, "patternmatch/training/Spam", kScamWords, 60, 11000);
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 60, 12000);
    WriteCorpus(work, "patternmatch/retraining/nonspam", kCleanWords, 60, 13000);
    // Words that a few clean messages of each folder hold: fewer than the
    // five counts an agent file keeps.
    const std::string rare = "quokka zeppelin marmalade\r\n";
    const std::string rareCustom = "obsidian tangerine\r\n";
    for (int i = 0; i < 3; ++i) {
        work.Write("patternmatch/training/NonSpam/rare" + std::to_string(i) + ".eml",
                   TopicMessage(kCleanWords, 14000 + i) + rare);
        work.Write("patternmatch/retraining/nonspam/rare" + std::to_string(i) + ".eml",
                   TopicMessage(kCleanWords, 15000 + i) + rareCustom);
    }
    ASSERT_TRUE(matcher.Configure(CSpamBlockerSettings()));
    ASSERT_NE(matcher.Root(), nullptr);
    ASSERT_NE(matcher.NonSpam(), nullptr);
    ASSERT_NE(matcher.CustomNonSpam(), nullptr);
    CCriticalSection nextLock;
    CSpamPatternMatcher nextStart{nullptr, &nextLock, nullptr, &log};
    ASSERT_TRUE(nextStart.Configure(CSpamBlockerSettings()));
    ASSERT_NE(nextStart.Root(), nullptr);

    const std::string messages[] = {
        TopicMessage(kScamWords, 16000) + rare + rareCustom,
        TopicMessage(kScamWords, 16001) + rare,
        TopicMessage(kCleanWords, 16002) + rareCustom,
        TopicMessage(kCleanWords, 16003),
    };
    for (const std::string& raw : messages) {
        auto words = WordsOfMessage(*matcher.Root(), raw);
        PatternMatchResult trained;
        PatternMatchResult reread;
        ASSERT_TRUE(matcher.Classify(*words, 75, trained));
        ASSERT_TRUE(nextStart.Classify(*words, 75, reread));
        EXPECT_EQ(trained.score, reread.score) << raw.substr(raw.find("\r\n\r\n"));
        EXPECT_EQ(NameText(trained.category), NameText(reread.category));
        EXPECT_EQ(trained.action, reread.action);
    }
}

// The root's weights are built against every word the non-spam training
// counted, as the same counts give them read back, not against the fewer
// words the non-spam agent keeps once its file is written: a word of a few
// clean messages took the full spam weight as if no clean message held it.
TEST_F(PatternMatcherTest, TheRootIsWeighedAgainstEveryWordTheCleanTrainingCounted)
{
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 60, 17000);
    for (int i = 0; i < 60; ++i)
        work.Write("patternmatch/training/Spam/m" + std::to_string(i) + ".eml",
                   TopicMessage(kScamWords, 18000 + i) + "barrister office\r\n");
    for (int i = 0; i < 3; ++i)
        work.Write("patternmatch/training/NonSpam/barrister" + std::to_string(i) + ".eml",
                   TopicMessage(kCleanWords, 19000 + i) + "barrister office\r\n");
    ASSERT_TRUE(matcher.Configure(CSpamBlockerSettings()));
    ASSERT_NE(matcher.Root(), nullptr);
    ASSERT_TRUE(matcher.Root()->weights);
    // Own share 60/60 against twice the clean count over the clean documents, 6/63.
    EXPECT_EQ(matcher.Root()->weights->Find("barrister"), 913);
    // Three clean counts are fewer than the file keeps, in memory too.
    EXPECT_EQ(matcher.NonSpam()->FindWordCount("barrister"), kSpamNotFound);
    CCriticalSection nextLock;
    CSpamPatternMatcher nextStart{nullptr, &nextLock, nullptr, &log};
    ASSERT_TRUE(nextStart.Configure(CSpamBlockerSettings()));
    ASSERT_NE(nextStart.Root(), nullptr);
    EXPECT_EQ(nextStart.Root()->weights->Find("barrister"), 913);
}

// Trained on generated spam and clean messages, the matcher tells held-out
// ones apart: the rates are printed; at the middle score of 50, where the
// descent into the categories begins here, 90% must be right and placed.
// (These short messages share many header and check words with the clean
// ones, which the classification weighs as clean: their spam scores lie
// about the default mark threshold of 75.)
TEST_F(PatternMatcherTest, HeldOutMessagesAreClassified)
{
    WriteCorpus(work, "patternmatch/training/Spam/Finance/Phishing", kPhishingWords, 60, 10000);
    WriteCorpus(work, "patternmatch/training/Spam/Finance/Scams", kScamWords, 60, 20000);
    WriteCorpus(work, "patternmatch/training/Spam/Adult", kDatingWords, 60, 30000);
    WriteCorpus(work, "patternmatch/training/NonSpam", kCleanWords, 120, 40000);
    CSpamBlockerSettings settings;
    for (int32_t& action : settings.Patterns().categoryActions)
        action = 2;
    ASSERT_TRUE(matcher.Configure(settings));
    ASSERT_NE(matcher.Root(), nullptr);

    struct HeldOut {
        const TopicWords* topic;
        bool spam;
        const char* category;
    } const heldOut[] = {
        {&kPhishingWords, true, "Spam/Finance/Phishing"},
        {&kScamWords, true, "Spam/Finance/Scams"},
        {&kDatingWords, true, ""},  // "Spam/Adult" has no action: the root's verdict
        {&kCleanWords, false, ""},
    };
    int right = 0;
    int marked = 0;
    int total = 0;
    int placed = 0;
    int spamTotal = 0;
    for (const HeldOut& kind : heldOut) {
        for (uint32_t i = 0; i < 20; ++i) {
            auto words = WordsOfMessage(*matcher.Root(), TopicMessage(*kind.topic, 90000 + i * 7));
            PatternMatchResult result;
            ASSERT_TRUE(matcher.Classify(*words, 50, result));
            ++total;
            right += (result.score >= 50) == kind.spam;
            marked += (result.score >= 75) == kind.spam;
            if (kind.spam) {
                ++spamTotal;
                placed += NameText(result.category) == kind.category;
            }
        }
    }
    std::printf("held-out messages classified right: %d of %d at 50, %d at 75; spam placed in its category: %d of %d\n",
                right, total, marked, placed, spamTotal);
    EXPECT_GE(right * 10, total * 9);
    EXPECT_GE(placed * 10, spamTotal * 9);
}

}  // namespace
