// A test application that has loaded quarn.cfg in its own working folder,
// with the clock driven by the test: the file's time is the load time.
#pragma once

#include "app_fixture.h"
#include "host/main_loop.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

class LoadedApp : public AppFolder {
protected:
    // What the application reads as now.
    static inline time_t now = 0;
    static time_t Clock() { return now; }

    void SetUp() override
    {
        AppFolder::SetUp();
        // Near the real time, so that the files the service writes itself
        // are not far in the future of its clock.
        now = time(nullptr);
        WriteDescriptor("quarn.cfgml");
        std::filesystem::create_directory("logs");
    }

    static void SetModifiedTime(const char* path, time_t when)
    {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
    }

    // The application with quarn.cfg holding text loaded.
    std::unique_ptr<CTestApp> Load(const std::string& text)
    {
        WriteFile("quarn.cfg", text);
        SetModifiedTime("quarn.cfg", now);
        auto app = std::make_unique<CTestApp>(events);
        app->GetMainLoop().SetClock(Clock);
        app->GetMainLoop().SetSleeper([](int32_t) {});
        EXPECT_EQ(app->LoadConfiguration("quarn"), 1);
        EXPECT_EQ(app->GetConfigStamp().GetLoadTime(), now);
        app->GetMainLoop().SetLastConfigCheck(now);
        return app;
    }

    EventList events;
};
