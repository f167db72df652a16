/*
 * Checks the base class of service components through a small subclass that counts what it is told
 * to do. The main switch tests parse one descriptor, load a configuration text and call
 * ConfigureWithMainSwitch, which runs either Configure or Disable and sets the active flag to
 * match. The remaining tests build a component on its own and look at its defaults, its log, the
 * lock that guards clearing its mark, and the copies it keeps of its names and browse settings.
 */
#include "core/service/component.h"
#include "platform/thread.h"

#include "foundation/text/binstr.h"
#include "platform/single_lock.h"
#include "core/config/config.h"
#include "core/logs/log.h"
#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Ties the uid "widget", which the components are built with, to the name "Widget" that heads the
// section in the configuration texts. The default of 1 agrees with the cases where a missing key
// means on.
const char kDescriptor[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<configdescriptor>
  <config>
    <section uid="widget" name="Widget"/>
    <section uid="other" name="Other"/>
  </config>
  <types>
    <parameter uid="mainswitch" name="MainSwitch"><type>bool</type><default>1</default></parameter>
  </types>
</configdescriptor>
)";

class CWidget : public CServiceAppComponent {
public:
    CWidget(const char* displayName = "Widget", const char* section = "widget")
        : CServiceAppComponent(displayName, section)
    {
    }

    int Configure(CConfig*, CXMLElement*, int flag) override
    {
        configured++;
        lastFlag = flag;
        return configureResult;
    }
    void Disable() override { disabled++; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    // Sets the mark without taking the component lock, so call it before another thread uses the
    // component.
    void SetMark(int value) { mark = value; }

    int configured = 0;
    int disabled = 0;
    int lastFlag = -1;
    // Differs from the 1 that a switched off component returns, so a 7 proves that Configure's own
    // value came through.
    int configureResult = 7;
};

class MainSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStr error;
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // descriptor that didn't parse.
        ASSERT_EQ(descriptor.Parse(static_cast<int32_t>(std::strlen(kDescriptor)), kDescriptor, &error), 0)
            << (error.data ? error.data : "");
    }
    // A configuration holding text alone.
    void Load(const char* text)
    {
        // A new object for each text, so that keys from the text before can't decide the next
        // case.
        config = std::make_unique<CConfig>();
        ASSERT_EQ(config->LoadText(text), 0) << text;
    }

    CXMLDocument descriptor;
    std::unique_ptr<CConfig> config;
};

TEST_F(MainSwitch, TheComponentsOwnSectionDecidesBetweenConfigureAndDisable)
{
    struct Case {
        const char* configText;
        bool on;
    } const cases[] = {
        {"[Widget]\nMainSwitch=0\n", false},
        {"[Widget]\nMainSwitch=1\n", true},
        {"[Widget]\nOther=0\n", true},                          // no key: on
        {"[Other]\nMainSwitch=0\n", true},                      // another component's switch
        {"[Default]\nMainSwitch=0\n", false},                   // the fallback of every section
        {"[Default]\nMainSwitch=0\n[Widget]\nMainSwitch=1\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configText);
        Load(c.configText);
        // A new widget for each case, because the counters and the active flag carry over from
        // call to call.
        CWidget widget;
        int result = widget.ConfigureWithMainSwitch(config.get(), descriptor.root);
        if (c.on) {
            EXPECT_EQ(result, 7);  // Configure's own result
            EXPECT_EQ(widget.configured, 1);
            EXPECT_EQ(widget.lastFlag, 0);
            EXPECT_EQ(widget.disabled, 0);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(widget.configured, 0);
            EXPECT_EQ(widget.disabled, 1);
        }
        EXPECT_EQ(widget.IsActive(), c.on ? 1 : 0);
    }
}

TEST_F(MainSwitch, AReconfigurationSwitchesBackOnAndPassesAFailureThrough)
{
    CWidget widget;
    Load("[Widget]\nMainSwitch=0\n");
    // The first call must still return 1, since Configure is not reached while the switch is off.
    // The second passes this 0 on but leaves the component active: the flag follows the switch,
    // not the result.
    widget.configureResult = 0;
    EXPECT_EQ(widget.ConfigureWithMainSwitch(config.get(), descriptor.root), 1);  // off succeeds
    EXPECT_EQ(widget.IsActive(), 0);
    Load("[Widget]\nMainSwitch=1\n");
    EXPECT_EQ(widget.ConfigureWithMainSwitch(config.get(), descriptor.root), 0);
    EXPECT_EQ(widget.IsActive(), 1);
    EXPECT_EQ(widget.configured, 1);
    EXPECT_EQ(widget.disabled, 1);
}

TEST(Component, DefaultsOfANewComponent)
{
    char display[] = "Widget";
    char section[] = "widget";
    CWidget widget(display, section);
    display[0] = section[0] = 'X';  // the names are copies
    EXPECT_STREQ(widget.GetDisplayName(), "Widget");
    EXPECT_STREQ(widget.GetSectionName(), "widget");
    EXPECT_EQ(widget.IsActive(), 1);
    EXPECT_EQ(widget.GetState(), 0);
    EXPECT_EQ(widget.IdleWork(6), 0);
    EXPECT_EQ(widget.GetLog(), nullptr);
    EXPECT_EQ(widget.GetStatistics(), nullptr);
    EXPECT_EQ(widget.GetApp(), nullptr);
    EXPECT_EQ(widget.GetBrowseFolder(), nullptr);
}

TEST(Component, TheLogIsNamedAfterTheDisplayNameAndReplacedByOpenLog)
{
    class CCountingLogs : public CWidget {
    public:
        // Counts the logs made through this virtual method, which shows that a second OpenLog()
        // creates a new log instead of keeping the first.
        CLog* CreateLog() override
        {
            created++;
            return CWidget::CreateLog();
        }
        int created = 0;
    } widget;
    widget.OpenLog();
    CLog* first = widget.GetLog();
    ASSERT_NE(first, nullptr);
    CStr path;
    first->BuildPath(path);
    EXPECT_STREQ(path.data, "./logs/Widget.log");
    widget.OpenLog();
    EXPECT_EQ(widget.created, 2);
    // Compared with null only, as a new log could be given the address of one already freed.
    EXPECT_NE(widget.GetLog(), nullptr);
}

TEST(Component, ClearMarkWaitsForTheComponentLock)
{
    CWidget widget;
    widget.SetMark(5);
    std::atomic<bool> cleared{false};
    CThread worker("Worker");
    {
        // Held in a block of its own, because it must be released before Join(): otherwise the
        // worker would wait for the lock and this thread for the worker, without end.
        CSingleLock hold(widget.GetLock(), 1);
        worker.StartBody([&](std::stop_token) {
            widget.ClearMark();
            cleared = true;
        });
        // Gives the worker time to reach the lock. A worker that starts late can't fail the check
        // below, since cleared is false then too.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(cleared);
        EXPECT_EQ(widget.GetMark(), 5);
    }
    worker.Join();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(widget.GetMark(), 0);
}

TEST(Component, BrowseSettingsAreCopiesAndMayBeCleared)
{
    CWidget widget;
    std::string folder = "webui/";
    widget.SetTextSettings(folder.c_str(), "mywebui/", "*.htm", nullptr, nullptr);
    // Changes the buffer that was passed in; a component that kept the pointer would now answer
    // "Xebui/".
    folder[0] = 'X';
    EXPECT_STREQ(widget.GetBrowseFolder(), "webui/");
    EXPECT_STREQ(widget.GetCustomFolder(), "mywebui/");
    EXPECT_STREQ(widget.GetFileMask(), "*.htm");
    EXPECT_EQ(widget.GetFolderMask(), nullptr);
    widget.SetTextSettings(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(widget.GetBrowseFolder(), nullptr);
}

}  // namespace
