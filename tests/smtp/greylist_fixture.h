// The greylist tests' fixture: a greylist on a data file in a fresh
// folder, read at a clock the test sets, in the UTC zone.
#pragma once

#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "smtp/greylist.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace greylist_test {

// The clock every greylist of these tests reads.
inline time_t testNow = 0;
inline time_t TestNow()
{
    return testNow;
}

// Tuesday 15 December 2026, 22:00:00 UTC.
constexpr time_t kTuesday22 = 1797372000;

// Every hour of the week, as schedule items.
inline CSZList* AllHours()
{
    auto* items = new CSZList(8);
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
        for (int hour = 0; hour < 24; ++hour)
            items->AddCopy((std::string(day) + std::to_string(hour)).c_str());
    }
    return items;
}

inline CSZList* Items(std::initializer_list<const char*> texts)
{
    auto* items = new CSZList(4);
    for (const char* text : texts)
        items->AddCopy(text);
    return items;
}

class Greylisting : public ::testing::Test {
protected:
    Greylisting() : zone("UTC")
    {
        testNow = kTuesday22;
        path = folder.Path("data/greylist/root.dat");
        list = Make();
    }

    // A greylist on path: delay 1800 s, passed lifetime 36 days, unpassed
    // 5 hours, the given octets, every hour scheduled.
    std::unique_ptr<CGreylist> Make(int32_t octets = 4)
    {
        auto made = std::make_unique<CGreylist>();
        made->SetPath(path.c_str());
        made->SetClock(TestNow);
        made->SetLog(&log);
        CSZList* hours = AllHours();
        EXPECT_EQ(made->Configure(1800, 3110400, 18000, octets, &hours), kGreylistOk);
        EXPECT_EQ(hours, nullptr);
        return made;
    }

    std::string FileBytes() const { return TempFolder::ReadPath(path); }

    ScopedZone zone;
    TempFolder folder;
    LinesLog log{"greylist", kLogDebug};
    std::string path;
    std::unique_ptr<CGreylist> list;
};

}  // namespace greylist_test
