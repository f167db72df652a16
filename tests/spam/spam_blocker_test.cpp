// The SPAM Blocker process in an e-mail processor over real stores: its
// check lists built from the configuration, the local addresses it adds,
// the honeypot hive saved in idle passes by its clock, the JUNKCOUNT and
// HIVEMERGE verbs, the update files fetched only from a configured host over
// HTTPS, and its memory report.
#include "core/logs/log.h"
#include "core/service/admin_result.h"
#include "foundation/rules/rule_expr.h"
#include "host/admin_verbs.h"
#include "mailcore/local_address_table.h"
#include "net/dnsbl_list.h"
#include "net/http_file_cache_updater.h"
#include "message/word_table.h"
#include "spam/learning/ngram_matcher_pair.h"
#include "spam/learning/pattern_match_retrain_thread.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/host/admin_verb.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

TEST_F(SpamBlockerTest, CheckListsComeFromTheirKeysElseFromTheOlderPhraseKeys)
{
    // The URL check gets both an expression key and an older phrase key, while subject, sender and
    // content get only older keys. DisallowPhrasesSender comes without a Check key of its own, and
    // its match below is Blocked.
    CSpamBlocker& blocker = *Start(
        "URLExpDel=casino.example\nDisallowPhrasesURLCheck=Block\nDisallowPhrasesURL=pills.example\n"
        "DisallowPhrasesSubjectCheck=Mark\nDisallowPhrasesSubject=free money\n"
        "DisallowPhrasesSender=spammer@example.org\n"
        "WeightPhrasesContent=lottery\nAllowPhrasesContent=newsletter\n");
    // An expression key gave the URL check a list: its older phrases are
    // not used.
    CSpamCheck* url = blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckURL);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->Evaluate("http://casino.example/x", nullptr, nullptr, nullptr), kSpamCheckDeleted);
    EXPECT_EQ(url->Evaluate("http://pills.example/x", nullptr, nullptr, nullptr), kSpamCheckNoMatch);
    // No key of the hosted image check is set: there is no such check.
    EXPECT_EQ(blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckHostedImage), nullptr);
    EXPECT_EQ(blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckMailer), nullptr);
    // The older keys fill the lists that their choices name.
    CSpamCheck* subject = blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckSubject);
    ASSERT_NE(subject, nullptr);
    // Subject phrases match in any case and inside a longer text.
    EXPECT_EQ(subject->Evaluate("Get FREE MONEY today", nullptr, nullptr, nullptr), kSpamCheckMarked);
    CSpamCheck* from = blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckFrom);
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->Evaluate("spammer@example.org", nullptr, nullptr, nullptr), kSpamCheckBlocked);
    EXPECT_EQ(from->Evaluate("not-spammer@example.org", nullptr, nullptr, nullptr), kSpamCheckNoMatch);
    CSpamCheck* content = blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckContent);
    ASSERT_NE(content, nullptr);
    // The text holds both the weighted word lottery and the allowed word newsletter, and the
    // allowed one wins. The next line takes newsletter away and is left with the weight.
    EXPECT_EQ(content->Evaluate("your lottery newsletter", nullptr, nullptr, nullptr), kSpamCheckAllowed);
    EXPECT_EQ(content->Evaluate("a lottery win", nullptr, nullptr, nullptr), kSpamCheckWeighted);

    // A later configuration without those keys drops the checks.
    Reconfigure(blocker, "");
    // The lists are asked again after the new configuration instead of using the url and subject
    // pointers from before, whose checks have been dropped.
    EXPECT_EQ(blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckURL), nullptr);
    EXPECT_EQ(blocker.GetCheckParts().lists.Get(CSpamCheckLists::kCheckSubject), nullptr);
}

TEST_F(SpamBlockerTest, ChallengeSenderAndHoneypotAddressesAreLocalOnlyWhileOn)
{
    CSpamBlocker& blocker = *Start("ChallengeEnable=1\nChallengeSender=verify@local.org\nHoneypot=1\n"
                                   "HoneypotAddresses=trap@local.org,bait@other.local\n");
    CLocalAddressTable table;
    blocker.AddLocalAddresses(&table);
    struct Case {
        const char* address;
        // The last address is looked up in capitals although it was configured in lower case, so
        // the table has to ignore case.
        int32_t type;
    } cases[] = {{"verify@local.org", kLocalChallengeSender}, {"trap@local.org", kLocalHoneypot},
                 {"BAIT@other.local", kLocalHoneypot}};
    for (const Case& c : cases) {
        const LocalAddressEntry* entry = table.Find(c.address);
        ASSERT_NE(entry, nullptr) << c.address;
        EXPECT_EQ(entry->type, c.type) << c.address;
    }

    // Both addresses are still configured, but ChallengeEnable and Honeypot are gone, and the
    // switches alone have to keep them out.
    Reconfigure(blocker, "ChallengeSender=verify@local.org\nHoneypotAddresses=trap@local.org\n");
    // A fresh table is needed, because AddLocalAddresses() adds to the one it is given and the
    // first still holds the earlier entries.
    CLocalAddressTable off;
    blocker.AddLocalAddresses(&off);
    EXPECT_EQ(off.Count(), 0);
}

TEST_F(SpamBlockerTest, TheChallengeSenderIsFilledInOrFallsBackToTheAdministrator)
{
    CLoggedSpamBlocker& blocker = *Start("");
    struct Case {
        const char* configured;
        bool deleteOn;
        const char* sender;  // a regular expression
        bool deletes;
        const char* warning;
    } cases[] = {
        {"verify-<randomnumber>@<domain>", true, "verify-[0-9a-f]{2,8}@local\\.org", true, nullptr},
        {"", true, "a@local\\.org", false, "No challenge sender address set, using admin address"},
        {"not an address", true, "a@local\\.org", false, "Invalid challenge sender address set, using admin address"},
        {"A@local.org", true, "A@local\\.org", false,
         "Challenge sender <A@local.org> matches admin address <a@local.org>. Emails to the challenge sender will "
         "not be deleted until the challenge sender address is changed"},
        {"verify@local.org", false, "verify@local\\.org", false, nullptr},
    };
    for (const Case& c : cases) {
        Reconfigure(blocker, std::string("ChallengeEnable=1\nChallengeSender=") + c.configured +
                                 "\nChallengeSenderDelete=" + (c.deleteOn ? "1" : "0") + "\n");
        EXPECT_TRUE(std::regex_match(blocker.GetChallenge().GetChallengeSender(), std::regex(c.sender)))
            << c.configured << ": " << blocker.GetChallenge().GetChallengeSender();
        EXPECT_EQ(blocker.GetChallenge().DeletesChallengeSenderMail(), c.deletes) << c.configured;
        // The log keeps lines from earlier cases, and this works because each warning text belongs
        // to one case only.
        if (c.warning)
            EXPECT_TRUE(blocker.lines->Has(c.warning)) << c.configured;
    }
}

TEST_F(SpamBlockerTest, IdlePassesSaveTheHiveAtMostEvery200Seconds)
{
    CLoggedSpamBlocker& blocker = *Start("");
    EXPECT_EQ(blocker.IdleWork(1), 0);  // no honeypot, no hive
    Reconfigure(blocker, "Honeypot=1\nHoneypotExcludeIPs=10.0.0.1, 10.0.0.2\n");
    // Two hives are made, the local one and the global one, with paths relative to the working
    // folder.
    EXPECT_EQ(hiveCalls.made, (std::vector<std::string>{"data/hive", "data/hive/global"}));
    EXPECT_EQ(hiveCalls.excluded, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

    // The first save is due at once. Only one hive is saved by a pass: two exist, yet the shared
    // counter goes up by one.
    EXPECT_EQ(blocker.IdleWork(1), 1);
    EXPECT_EQ(hiveCalls.saves, 1);
    EXPECT_EQ(blocker.lines->Count("Saved honeypot hive"), 1u);
    // The gap has to be more than 200 seconds. After the save at 1000000, the pass at 1000200 does
    // nothing and the one at 1000201 saves.
    testNow += 200;
    EXPECT_EQ(blocker.IdleWork(2), 0);
    EXPECT_EQ(hiveCalls.saves, 1);
    testNow += 1;
    EXPECT_EQ(blocker.IdleWork(3), 1);
    EXPECT_EQ(hiveCalls.saves, 2);

    // A new configuration saves the hive it keeps; switched off, it has none.
    Reconfigure(blocker, "Honeypot=1\n");
    // The clock has not moved since the last save, so a save made while configuring does not wait
    // for the interval. The count of hives made stays at 2, which shows that the existing ones
    // were kept.
    EXPECT_EQ(hiveCalls.saves, 3);
    EXPECT_EQ(hiveCalls.made.size(), 2u);
    Reconfigure(blocker, "");
    EXPECT_EQ(blocker.GetHives().Local(), nullptr);
    // Moves well past the interval, so that the 0 below can only come from the missing hive.
    testNow += 1000;
    EXPECT_EQ(blocker.IdleWork(4), 0);
}

TEST_F(SpamBlockerTest, AHiveSaveAnswersWhatTheHiveDid)
{
    CLoggedSpamBlocker& blocker = *Start("Honeypot=1\n");
    // The hive's answer passes on; a failure is logged as one, never as saved.
    size_t saved = 0;
    // Running totals, because the log keeps the lines of earlier rounds. Only kSpamOk counts as
    // saved and only a negative answer as failed.
    size_t failed = 0;
    for (const int32_t answer : {kSpamWriteFailed, kSpamUnchanged, kSpamOk}) {
        hiveCalls.saveResult = answer;
        // One second more than the interval makes the first Save() of the round due. The second
        // one comes at the same time and is refused, so the time of an attempt is remembered
        // whatever the hive answered.
        testNow += 201;
        EXPECT_EQ(blocker.GetHives().Save(testNow), answer);
        EXPECT_EQ(blocker.GetHives().Save(testNow), kSpamNotDue);  // too soon, even after a failure
        saved += answer == kSpamOk ? 1 : 0;
        failed += answer < 0 ? 1 : 0;
        EXPECT_EQ(blocker.lines->Count("Saved honeypot hive"), saved) << answer;
        EXPECT_EQ(blocker.lines->Count("Could not save honeypot hive"), failed) << answer;
    }
}

TEST_F(SpamBlockerTest, VerbsAnswerInAnyCaseAndHiveMergeIsDoneWithoutAHoneypot)
{
    CLoggedSpamBlocker& blocker = *Start("");
    CAdminVerbs verbs;
    blocker.AddVerbs(verbs);
    // Runs a verb through a request made from the query and returns its code and reply text
    // together. The verbs are registered once, above, and keep working after the blocker is
    // configured again.
    auto run = [&](const char* verb, const std::string& query) {
        return RunAdminVerb([&](CHTTPRequest* request, CAdminReply* reply) { return verbs.Run(verb, request, reply); },
                            verb, query);
    };
    // Without a quarantine the count fails and answers nothing.
    AdminVerbAnswer count = run("junkcount", "");
    EXPECT_EQ(count.code, kAdminInternal);
    EXPECT_EQ(count.reply, "");

    // The verb reports success even with no hive to merge into; only the log tells that nothing
    // was done.
    EXPECT_EQ(run("HiveMerge", "hive=data/other").code, kAdminSuccess);
    EXPECT_TRUE(blocker.lines->Has("HiveMerge failed, no honeypot is active"));
    EXPECT_TRUE(hiveCalls.merged.empty());
    EXPECT_EQ(run("SPAMNOTAVERB", "").code, kAdminNotHandled);

    // The [Directories] section can follow because the settings are appended to the [SpamBlocker]
    // text. It puts the junk folder inside the test's own folder, and SpamAction=Store is what
    // makes the quarantine have a store.
    Reconfigure(blocker, "Honeypot=1\nSpamAction=Store\n[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
    ASSERT_NE(blocker.GetQuarantine().GetJunkStore(), nullptr);
    EXPECT_EQ(run("HIVEMERGE", "hive=data/other").code, kAdminSuccess);
    EXPECT_EQ(hiveCalls.merged, (std::vector<std::string>{"data/other"}));
    EXPECT_TRUE(blocker.lines->Has("HiveMerge: 3 bees merged"));

    // The names are separated by commas, and %40 is decoded to @. An unknown user does not fail
    // the verb: each gets an error attribute in the reply, and the total stays 0.
    count = run("junkcount", "user=ann,nobody%40local.org");
    EXPECT_EQ(count.code, kAdminSuccess);
    EXPECT_EQ(count.reply, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<quarantine count=\"0\">"
                           "<user name=\"ann\" error=\"Not found\"/><user name=\"nobody@local.org\" "
                           "error=\"Not found\"/></quarantine>\r\n");
}

TEST_F(SpamBlockerTest, UpdateFilesAreFetchedOnlyFromAConfiguredHostOverHTTPS)
{
    // Updates are switched on but no host is named, so no file may be registered.
    CSpamBlocker& blocker = *Start("Updates=1\n");
    EXPECT_FALSE(blocker.GetCheckParts().lists.FetchesUpdates());
    EXPECT_EQ(updater.FileCount(), 0);

    Reconfigure(blocker, "Updates=1\nUpdateHost=updates.example\nUpdateInterval=0\n");
    EXPECT_TRUE(blocker.GetCheckParts().lists.FetchesUpdates());
    EXPECT_EQ(updater.FileCount(), 4);
    // Configured again, the same four files stay.
    Reconfigure(blocker, "Updates=1\nUpdateHost=updates.example\n");
    // Registering again must not add duplicates, which would make the count 8.
    EXPECT_EQ(updater.FileCount(), 4);
}

TEST_F(SpamBlockerTest, LocalExpressionFilesAreCompiledUnlessTheyMatchEverything)
{
    // The files have to exist before Start(), because the blocker reads them while it is being
    // configured.
    std::filesystem::create_directories(flow.folder.Path("data"));
    std::ofstream(flow.folder.Path("data/sbsexp.dat")) << "free money\r\nwin now\r\n";
    // The second entry is a bare *, which fits any URL. The whole file is refused for it, so its
    // usable first entry gives no expression either.
    std::ofstream(flow.folder.Path("data/sbuexp.dat")) << "*.badhost.example,*\r\n";
    CSpamBlocker& blocker = *Start("DisallowExpressionsSubjectCheck=Block\n");
    CRuleExpr* subject = blocker.GetCheckParts().lists.Expressions(kUpdateSubject);
    ASSERT_NE(subject, nullptr);
    int position = -1;
    EXPECT_EQ(subject->Match("WIN NOW", &position, nullptr), 0);
    EXPECT_EQ(blocker.GetCheckParts().lists.Expressions(kUpdateURL), nullptr);
    // No content file was written, and a missing file leaves a null expression.
    EXPECT_EQ(blocker.GetCheckParts().lists.Expressions(kUpdateContent), nullptr);
}

TEST_F(SpamBlockerTest, LinkedHostZonesMakeTheURLBlockListWithTheSURBLSubListsCombined)
{
    // Four zones go in and three come out: ab.surbl.org is folded into multi.surbl.org, so the
    // combined zone is asked once.
    CSpamBlocker& blocker =
        *Start("DNSURLBlock=multi.surbl.org ab.surbl.org\nDNSURLMark=uribl.example\nDNSURLAllow=white.example\n");
    CDNSBlockList* list = blocker.GetCheckParts().lists.URLBlockList();
    ASSERT_NE(list, nullptr);
    // Copied into plain pairs so that one comparison covers names, actions and order. The order is
    // allow, mark, block, although the block key comes first in the settings.
    std::vector<std::pair<std::string, int>> zones;
    for (const auto& zone : list->NameZones())
        zones.emplace_back(zone->name, zone->action);
    EXPECT_EQ(zones, (std::vector<std::pair<std::string, int>>{{"white.example", kSpamActionAllow},
                                                               {"uribl.example", kSpamActionMark},
                                                               {"multi.surbl.org", kSpamActionBlock}}));
    // A key with an empty value names no zone, and without zones there is no list at all.
    Reconfigure(blocker, "DNSURLWeight=\n");
    EXPECT_EQ(blocker.GetCheckParts().lists.URLBlockList(), nullptr);
}

TEST_F(SpamBlockerTest, NGramMatchersLiveWhileTheirChoiceIsOn)
{
    // Set before Start(), which passes the makers to the blocker's constructor.
    makers.senderMatchers = MakeSenderNGramMatcher;
    makers.contentMatchers = MakeBoundaryNGramMatcher;
    CLoggedSpamBlocker& blocker = *Start("SenderBayes=Cautious\n");
    CNGramMatcher* sender = blocker.GetCheckParts().features.SenderMatcher();
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(blocker.GetCheckParts().features.ContentMatcher(), nullptr);
    // Untrained, it scores 0 and writes no agent file.
    EXPECT_EQ(sender->Score("promo.deals@bulk-offer.biz"), 0.0f);
    EXPECT_FALSE(std::filesystem::exists(flow.folder.Path() + "patternmatch"));

    Reconfigure(blocker, "SenderBayes=Custom\nContentBayes=On\n");
    // The same pointer as before: going from Cautious to Custom changes the settings of the
    // existing matcher and does not build another, so what it holds is not lost.
    EXPECT_EQ(blocker.GetCheckParts().features.SenderMatcher(), sender);
    // 3 is the number of the choice Custom. The cast is valid because the sender maker set above
    // creates a CNGramMatcherPair.
    EXPECT_EQ(static_cast<CNGramMatcherPair*>(sender)->SpamAgent().action, 3);
    EXPECT_NE(blocker.GetCheckParts().features.ContentMatcher(), nullptr);
    // Each matcher is built once while it stays on.
    EXPECT_EQ(blocker.lines->Count("Building sender pattern matchers..."), 1u);
    EXPECT_EQ(blocker.lines->Count("Building content structure pattern matchers..."), 1u);
    Reconfigure(blocker, "");
    EXPECT_EQ(blocker.GetCheckParts().features.SenderMatcher(), nullptr);
    EXPECT_EQ(blocker.GetCheckParts().features.ContentMatcher(), nullptr);
}

// The blocker's makers: the matcher is built from the working folder's
// agent files and marked built, its thread lives beside it, both go when
// the matcher is switched off.
TEST_F(SpamBlockerTest, ThePatternMatcherAndItsThreadLiveWhileOn)
{
    makers.patternMatcher = MakeSpamPatternMatcher;
    makers.retrainThread = MakePatternMatchRetrainThread;
    // The root agent file has to be in place before Start(), which builds the matcher from it.
    ASSERT_EQ(WriteSpamRoot({"viagra"}), 1);
    CLoggedSpamBlocker& blocker = *Start("PatternMatchEnable=1\n");
    CSpamPatternMatcher* matcher = blocker.GetCheckParts().features.PatternMatcher();
    ASSERT_NE(matcher, nullptr);
    ASSERT_NE(matcher->Root(), nullptr);
    // WriteSpamRoot() was given only the word viagra, so this entry is not one the test asked for.
    EXPECT_EQ(matcher->Root()->weights->Find("xtwgxhoney"), 990);
    EXPECT_TRUE(blocker.GetCheckParts().features.MatchersBuilt());
    ASSERT_NE(blocker.GetCheckParts().features.RetrainThread(), nullptr);
    EXPECT_TRUE(blocker.GetCheckParts().features.RetrainThread()->Retraining());
    // A category key left at its default asks nothing of a missing category;
    // one set otherwise is told to be unused.
    const char* unused = "Pattern matcher category Spam/Adult/Pornography not found: its action is not used";
    EXPECT_FALSE(blocker.lines->Has(unused));
    // Only the root agent was written, so the category does not exist. Setting its action to Block
    // asks for something that cannot take effect, and the log has to say so.
    Reconfigure(blocker, "PatternMatchEnable=1\nPatternMatchActionPornography=Block\n");
    EXPECT_TRUE(blocker.lines->Has(unused));

    // Switching off has to drop the built mark too, not only the matcher and its thread.
    Reconfigure(blocker, "PatternMatchEnable=0\n");
    EXPECT_EQ(blocker.GetCheckParts().features.PatternMatcher(), nullptr);
    EXPECT_EQ(blocker.GetCheckParts().features.RetrainThread(), nullptr);
    EXPECT_FALSE(blocker.GetCheckParts().features.MatchersBuilt());
}

TEST_F(SpamBlockerTest, TheDictionaryHoldsTheAcronymsAndBrandsMailOftenHolds)
{
    CSpamBlocker& blocker = *Start("");
    for (const char* word : {"zoom", "voip", "lego"})
        EXPECT_TRUE(blocker.GetCheckParts().words.Dictionary().Contains(word)) << word;
    // A meaningless word as a counter-check: a dictionary that accepted everything would pass the
    // loop above.
    EXPECT_FALSE(blocker.GetCheckParts().words.Dictionary().Contains("zqxvw"));
}

TEST_F(SpamBlockerTest, MemoryReportNamesTheExistingPartsInOrder)
{
    // These keys bring in the optional parts: the sender and recipient lists, the subject and URL
    // matchers, and the two honeypot hives. The other names expected below appear without a key of
    // their own here.
    CSpamBlocker& blocker =
        *Start("AllowedFrom=a@example.org\nIgnoreRecipients=b@local.org\nSbjExpBlk=casino\nURLExpMrk=x.example\n"
               "Honeypot=1\n");
    CStr report;
    const int64_t bytes = blocker.GetMemoryUsage(report);
    const std::string text(report.data ? report.data : "", static_cast<size_t>(report.length));
    std::vector<std::string> names;
    int64_t itemBytes = 0;
    // Collects name and size from each item element. An item written in another form would not be
    // matched and would show up as a missing name.
    const std::regex item("<item name=\"([A-Za-z]+)\" bytes=\"([0-9]+)\"/>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
        itemBytes += std::stoll((*it)[2]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"AllowedSenders", "DontCheckRecipients", "SubjectMatcher", "URLMatcher",
                                               "NameStopList", "IPCounter", "Spamlistlog", "HoneyChecker",
                                               "HoneyCheckerGlobal", "SPAMResult"}));
    // The total also covers memory that has no item of its own, so it has to be larger than the
    // sum of the items.
    EXPECT_GT(bytes, itemBytes + 1492);
}

TEST_F(SpamBlockerTest, TheAdministrationPasswordMakesTheWebAdministratorOnlyWhenSet)
{
    CUserDatabase users;
    ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "email"), 0);
    CSpamBlocker& blocker = *Start("", &users);
    // No password is configured yet, so configuring the blocker must not have created the record.
    EXPECT_EQ(users.FindRecord("Administrator", false), nullptr);

    // Reload() is called directly because Reconfigure() would put these lines under [SpamBlocker],
    // and they belong outside that section. The processor is configured as well, ahead of the
    // blocker, which Reconfigure() would not do.
    ASSERT_TRUE(flow.Reload("EmailAddressList=boss@local.org, deputy@local.org\nPassword=s3cret\n"));
    flow.processor->Configure(&flow.config, flow.descriptor.root, 0);
    blocker.Configure(&flow.config, flow.descriptor.root, 0);
    std::unique_ptr<CUserRecord> made = users.FindRecord("Administrator", false);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetSetting("e"), "boss@local.org");
    // The stored addresses: the primary one and the other administrator's.
    EXPECT_STREQ(made->GetSetting("alias"), "boss@local.org,deputy@local.org");
    EXPECT_STREQ(made->GetPassword(), "s3cret");

    // An existing web administrator is left as it is.
    ASSERT_TRUE(flow.Reload("Password=other\n"));
    blocker.Configure(&flow.config, flow.descriptor.root, 0);
    // The record returned by FindRecord() is a temporary that lives until the end of this
    // statement, so its password may be compared here but the pointer must not be kept.
    EXPECT_STREQ(users.FindRecord("Administrator", false)->GetPassword(), "s3cret");
}

}  // namespace

// The spam log reads the log keys with the prefix "spam" from the blocker's
// section, apart from the blocker's own log, and again at each configure.
TEST_F(SpamBlockerTest, TheSpamLogHasSettingsOfItsOwn)
{
    struct Case {
        const char* settings;
        int level;
        bool messages;  // message lines pass at that level
    };
    CSpamBlocker& blocker = *Start("");
    // The cases are applied in turn to one blocker. The last, with no keys, has to bring the level
    // back to General and let messages through again, so nothing of the Full case before it may
    // remain.
    for (const Case& c : {Case{"SPAMLogLevel=Debug\n", kLogDebug, true},
                          Case{"SPAMLogLevel=Full\nSPAMLogTypes=Error+Warning\n", kLogFull, false},
                          Case{"", kLogGeneral, true}}) {
        SCOPED_TRACE(c.settings);
        Reconfigure(blocker, c.settings);
        EXPECT_EQ(blocker.GetCheckParts().spamLog.GetLevel(), c.level);
        // In the second case the level is the most that was asked for, yet messages are held back,
        // because the types Error and Warning filter apart from the level. Errors pass in all
        // three cases.
        EXPECT_EQ(blocker.GetCheckParts().spamLog.Passes(kLogMessage, c.level), c.messages);
        EXPECT_TRUE(blocker.GetCheckParts().spamLog.Passes(kLogError, c.level));
        EXPECT_EQ(blocker.GetLog()->GetLevel(), kLogDebug) << "the blocker's own log keeps its level";
    }
}
