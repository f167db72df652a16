// The spam blocker in an e-mail processor over real stores for the
// blocker's tests: its own log kept as lines, its counters, a honeypot hive
// that records what it is asked, and a clock the test sets.
#pragma once

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "message/word_table.h"
#include "net/http_file_cache_updater.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/learning/spam_agent.h"
#include "spam/spam_blocker.h"
#include "spam/learning/spam_hive.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/mailcore/process_flow.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CEmail;
class CUserDatabase;

// What the hives of a test were asked.
struct HiveCalls {
    std::vector<std::string> made;  // the folders, in order
    int saves = 0;
    int32_t saveResult = kSpamOk;  // what each save answers
    std::vector<std::string> merged;
    std::vector<std::string> excluded;
    std::vector<std::string> taughtSpam;  // the names of the messages, in order
    std::vector<std::string> taughtGood;
};

inline HiveCalls hiveCalls;

class CRecordingHive : public CSpamHive {
public:
    int32_t Check(int32_t, CEmail&, int32_t*, uint32_t*, time_t) override { return 1; }
    int32_t Save() override
    {
        ++hiveCalls.saves;
        return hiveCalls.saveResult;
    }
    std::string Merge(const char* folder) override
    {
        hiveCalls.merged.emplace_back(folder);
        return "3 bees merged";
    }
    int32_t Teach(CEmail& email, bool, bool spam, time_t) override
    {
        (spam ? hiveCalls.taughtSpam : hiveCalls.taughtGood).emplace_back(email.GetName());
        return 0;
    }
    int32_t TeachAttached(CEmail&, bool, time_t, int32_t*) override { return 1; }
    void SetExcludedIPs(const std::vector<std::string>& ips) override { hiveCalls.excluded = ips; }
    int64_t MemoryUse() const override { return 100; }
};

inline std::unique_ptr<CSpamHive> MakeRecordingHive(const char* folder)
{
    hiveCalls.made.emplace_back(folder);
    return std::make_unique<CRecordingHive>();
}

inline time_t testNow = 1000000;

inline time_t TestClock()
{
    return testNow;
}

class CLoggedSpamBlocker : public CSpamBlocker {
public:
    using CSpamBlocker::CSpamBlocker;
    CLog* CreateLog() override
    {
        lines = new LinesLog("spamblocker", kLogDebug);
        return lines;
    }
    LinesLog* lines = nullptr;  // owned by the component
};

class SpamBlockerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hiveCalls = HiveCalls();
        testNow = 1000000;
    }

    // A blocker in the flow's processor, configured with settings (after
    // the [SpamBlocker] line, the flow's working folder its own).
    CLoggedSpamBlocker* Start(const std::string& settings, CUserDatabase* users = nullptr)
    {
        EXPECT_TRUE(flow.SetUp(kSection + settings));
        auto made = std::make_unique<CLoggedSpamBlocker>(users, nullptr, makers, TestClock, *flow.headers);
        made->SetFileCacheUpdater(&updater);
        made->SetStatistics(&statistics);
        made->RegisterCounters();
        return flow.Add(std::move(made));
    }
    void Reconfigure(CSpamBlocker& blocker, const std::string& settings)
    {
        ASSERT_TRUE(flow.Reload(kSection + settings));
        blocker.Configure(&flow.config, flow.descriptor.root, 0);
    }

    // Writes the pattern matcher's root agent into the flow's folder: 100
    // documents and the spam weight 990 for each of words. 1 when written.
    int WriteSpamRoot(const std::vector<const char*>& words)
    {
        std::filesystem::create_directories(flow.folder.Path() + "patternmatch");
        CSpamAgent root((flow.folder.Path() + kSpamRootFile).c_str(), "spam", "Spam", "folder");
        root.documents = 100;
        root.weights = std::make_unique<CWordTable>(101);
        for (const char* word : words)
            root.weights->Increment(word, 990);
        return root.WriteAgent(true);
    }

    // The value of one of the blocker's counters, -1 when it has none of that name.
    int64_t Counter(const char* name)
    {
        CStatistic* stat = statistics.Find(name);
        return stat ? stat->Get() : -1;
    }

    static constexpr const char* kSection = "[SpamBlocker]\nLogLevel=Debug\n";
    SpamBlockerMakers makers{.hive = MakeRecordingHive};
    CStatistics statistics;  // outlives the blocker that counts in it
    ProcessFlow flow;
    WorkingFolderScope inFolder{flow.folder.Path()};
    CHTTPFileCacheUpdater updater;  // never started
};
