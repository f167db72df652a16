// A statistics manager over a fresh folder, with a clock the test sets.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/system/process.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/temp_folder.h"
#include "core/statistics/statistics.h"
#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <initializer_list>
#include <string>

namespace stats_test {

// Wednesday 11 March 2026, 14:37:20 UTC.
constexpr time_t kWednesday143720 = 1773239840;
// 14:37:20 is 52640 seconds into the day, which is the difference between the two constants.
constexpr time_t kWednesdayMidnight = 1773187200;

// One variable shared by all files that include this header. Managers get TestNow as their clock,
// so a test moves time by changing it.
inline time_t gNow = kWednesday143720;
inline time_t TestNow()
{
    return gNow;
}

// Runs a program of the system with the arguments and answers what it wrote
// to its standard output; the test fails unless it ends with exit code 0.
inline std::string RunTool(const char* program, std::initializer_list<std::string> arguments)
{
    CSZList list;
    for (const std::string& argument : arguments)
        list.AddCopy(argument.c_str());
    int32_t exitCode = -1;
    CStr output;
    CStr errors;
    // EXPECT rather than ASSERT, because ASSERT can only leave functions that return void.
    EXPECT_EQ(RunProcess(program, &list, &exitCode, 0, &output, &errors, 60000), kRunOk) << program;
    EXPECT_EQ(exitCode, 0) << program << ": " << Text(errors);
    return Text(output);
}

class StatisticsFixture : public ::testing::Test {
protected:
    // The clock outlives a test, so each one has to start by setting it back.
    void SetUp() override { gNow = kWednesday143720; }

    std::string StatsFolder() const { return folder.Path("stats/"); }
    std::string StatsFile(const char* ending) const { return StatsFolder() + "email" + ending; }

    // Opens without loading: the caller registers its statistics and then calls Load. A second
    // call works on the same folder, as after a restart.
    std::unique_ptr<CStatistics> OpenManager() const
    {
        auto manager = std::make_unique<CStatistics>(TestNow);
        manager->Open(StatsFolder().c_str(), "email");
        return manager;
    }

    static CStatistic* Register(CStatistics& manager, int32_t kind, const char* name)
    {
        CStatistic* stat = nullptr;
        // GetStat answers 0 for a refused name too; only the null pointer tells the refusal.
        EXPECT_EQ(manager.GetStat(kind, name, &stat), 0);
        EXPECT_NE(stat, nullptr) << name;
        return stat;
    }

    static CAuditStatistic* Audit(CStatistics& manager, const char* name)
    {
        // Valid only if the name was not registered as a counter before, since the first kind
        // stays.
        return static_cast<CAuditStatistic*>(Register(manager, kStatAudit, name));
    }

    static std::string ProblemsText(const CStatistics& manager)
    {
        std::string text;
        for (int32_t i = 0; i < manager.Problems().count; ++i)
            text += std::string(manager.Problems().GetItem(i)) + "\n";
        return text;
    }

    // Slots begin at local boundaries, so the expected start times need a fixed zone.
    ScopedZone zone{"UTC"};
    TempFolder folder;
};

}  // namespace stats_test
