// A stand-in for the mail server application and its components, run in a
// working folder of its own: every configure, disable, start, crash
// recovery, stop and deletion is written to one event list, so that tests
// can check the order of the start-up and of the end.
#pragma once

#include "foundation/text/binstr.h"
#include "host/admin_server.h"
#include "host/service_app.h"
#include "host/service_host.h"
#include "core/crypto/encrypted_file.h"
#include "core/logs/message_box.h"
#include "core/statistics/statistics.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The events of one test, in the order they happened.
class EventList {
public:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    bool Has(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& e : events) {
            if (e == event)
                return true;
        }
        return false;
    }

private:
    std::mutex lock;
    std::vector<std::string> events;
};

class CRecordingComponent : public CServiceAppComponent {
public:
    CRecordingComponent(EventList& events, const char* displayName, const char* section)
        : CServiceAppComponent(displayName, section), events(events)
    {
    }
    ~CRecordingComponent() override { Record("delete"); }

    int Configure(CConfig*, CXMLElement*, int) override
    {
        Record("configure");
        return 1;
    }
    void Disable() override { Record("disable"); }
    void Start() override { Record("start"); }
    void CrashRecovery() override { Record("crash"); }
    void Stop() override { Record("stop"); }
    void RegisterCounters() override
    {
        Record(GetStatistics() ? "counters" : "counters without manager");
        if (GetStatistics())
            GetStatistics()->GetStat(kStatCounter, GetDisplayName(), &counter);
    }
    int64_t GetMemoryUsage(CStr&) override { return 0; }

    CStatistic* counter = nullptr;

private:
    void Record(const char* what) { events.Add(std::string(what) + ":" + GetDisplayName()); }

    EventList& events;
};

// An administration server that listens without a socket.
class CQuietAdminServer : public CAdminServer {
public:
    int Configure(CConfig*, CXMLElement*, int) override { return 1; }
    int64_t GetMemoryUsage(CStr&) override { return 0; }
    int StartListening() override { return listening = 1; }
    int IsListening() override { return listening; }
    const char* GetErrorText() override { return "port in use"; }
    const char* GetHost() override { return "127.0.0.1"; }
    void AddSockets(CSocketSet*) override {}
    int PollConnections(CSocketSet*) override { return 0; }
    void StopListeningAtFault() override { listening = 0; }

    int listening = 0;
};

// The mail server application's stand-in: two components, Widget and
// Gadget; its processing loop runs until a stop is requested.
class CTestApp : public CServiceApp {
public:
    explicit CTestApp(EventList& events, const char* program = "quarn", int adminPort = 0)
        : CServiceApp(adminPort, "Maker", "maker.example", "Quarn", "Tagline", "2.5", "77"), events(events)
    {
        GetPlace().SetProgramPath(program);
        OpenLog();
    }

    int Configure(CConfig*, CXMLElement*, int) override
    {
        events.Add("configure:app");
        return configureResult;
    }
    int BuildComponents() override
    {
        AddComponent(new CRecordingComponent(events, "Widget", "widget"));
        AddComponent(new CRecordingComponent(events, "Gadget", "gadget"));
        return 1;
    }
    void CrashRecovery() override { events.Add("crash:app"); }
    void Start() override { events.Add("start:app"); }
    int ProcessingLoop() override
    {
        events.Add("loop");
        inLoop = 1;
        while (GetServiceHost().GetRunFlags().IsNotStopped())
            usleep(1000);
        events.Add("loop ended");
        return 0;
    }

    int configureResult = 1;
    std::atomic<int> inLoop{0};

private:
    EventList& events;
};

// Catches what message boxes show; nobody answers.
class CCapturedConsole : public CBoxConsole {
public:
    CCapturedConsole() { previous = SetBoxConsole(this); }
    ~CCapturedConsole() override { SetBoxConsole(previous); }
    bool CanAsk() override { return false; }
    void Show(int, const std::string& text) override { shown += text; }
    bool ReadAnswer(std::string&) override { return false; }

    std::string shown;

private:
    CBoxConsole* previous = nullptr;
};

// The descriptor of the test application: its sections and the shared
// parameters, with the log at level Debug so that the start-up's lines show.
inline const char kTestDescriptor[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<configdescriptor>
  <config>
    <section uid="application" name="Application"/>
    <section uid="default" name="Default">
      <parameter uid="exchangeforcepresent" name="ExchangeForcePresent"><type>bool</type><default>0</default></parameter>
    </section>
    <section uid="service" name="Service">
      <parameter uid="cpuaffinity" name="CPUAffinity"><type>int</type><default>0</default></parameter>
      <parameter uid="cpuid" name="CPUId"><type>int</type><default>1</default></parameter>
    </section>
    <section uid="widget" name="Widget"/>
    <section uid="gadget" name="Gadget"/>
  </config>
  <types>
    <parameter uid="mainswitch" name="MainSwitch"><type>bool</type><default>1</default></parameter>
    <parameter uid="loglevel" name="LogLevel"><type>choice</type><allowed>Off,Critical,General,Verbose,Full,Debug</allowed><default>Debug</default></parameter>
  </types>
</configdescriptor>
)";

// A fresh working folder, made current for the test and removed after it.
class AppFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarn-app-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        inFolder.emplace(folder.string());
    }
    void TearDown() override
    {
        inFolder.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::filesystem::path file(path);
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // The descriptor in the form the service reads: the encrypted-file format
    // with the byte scramble.
    static void WriteDescriptor(const std::string& path, const char* xml = kTestDescriptor)
    {
        std::filesystem::path file(path);
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        CEncryptedFile out(path.c_str(), new CXorCipher);
        CStr text(xml);
        ASSERT_GT(out.Write(&text, "wb"), 0);
    }

    std::filesystem::path folder;
    std::optional<WorkingFolderScope> inFolder;
};
