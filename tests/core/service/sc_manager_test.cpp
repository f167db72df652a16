/*
 * Checks the service manager against a systemctl script in a temporary folder instead of the real
 * systemd. A test writes the script's answers as files, calls CSCManager or a CSCService opened
 * through it, then compares result codes, unit files and the recorded command lines. The script
 * counts its calls for each verb in files, so numbered answers depend on the order of calls and
 * have to be cleared between cases. The tables at the end check path cutting, error codes and
 * their names without running a process.
 */
#include "core/service/sc_manager.h"

#include "tests/support/core/fake_app_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_verify.h"
#include "tests/support/stand_in_systemd.h"
#include "core/service/admin_result.h"
#include "core/logs/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in systemctl: it appends its arguments to "calls" and, for the
// verb it was given, prints <verb>.out (or <verb>.out.<n> on its n-th call),
// writes <verb>.err to standard error and exits with <verb>.rc. Shell
// built-ins only, to start quickly.
const char kFakeSystemctl[] = R"(#!/bin/sh
dir=${0%/*}
printf '%s\n' "$*" >> "$dir/calls"
verb=
for a; do case "$a" in -*) ;; *) verb=$a; break;; esac; done
n=0; [ -f "$dir/$verb.n" ] && read n < "$dir/$verb.n"; n=$((n+1)); echo $n > "$dir/$verb.n"
out="$dir/$verb.out"; [ -f "$out.$n" ] && out="$out.$n"
[ -f "$out" ] && while IFS= read -r line; do printf '%s\n' "$line"; done < "$out"
[ -f "$dir/$verb.err" ] && while IFS= read -r line; do printf '%s\n' "$line" >&2; done < "$dir/$verb.err"
rc=0; [ -f "$dir/$verb.rc" ] && read rc < "$dir/$verb.rc"
exit $rc
)";

// Builds what "systemctl show" prints for the five properties that OpenService() asks for. The
// defaults describe a loaded and enabled unit, so Shown("active", "Quarn - Paused") is a paused
// service and Shown("inactive", "", "", "not-found") a unit that systemd doesn't know.
std::string Shown(const char* active, const char* statusText = "", const char* unitFile = "enabled",
                  const char* load = "loaded")
{
    return std::string("LoadState=") + load + "\nActiveState=" + active + "\nSubState=x\nStatusText=" +
           statusText + "\nUnitFileState=" + unitFile + "\n";
}

std::string OwnProgram()
{
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length; a
    // failure gives -1 and with it an empty string.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, length) : std::string();
}

class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override { places = StandInSystemd(folder, kFakeSystemctl); }

    // Opens a manager on the stand-in.
    std::unique_ptr<CSCManager> Manager()
    {
        // The manager is given places on construction, so a test that needs another folder or
        // timeout changes places first and then opens a new manager.
        auto manager = std::make_unique<CSCManager>(places);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(manager->Open(nullptr, nullptr, kSCManagerAllAccess), kAdminSuccess);
        return manager;
    }
    // An answer stays in force for all later calls of its verb until it is overwritten or removed.
    // A test that makes a verb fail with an .rc file therefore does so after the calls that should
    // succeed.
    void Answer(const std::string& file, const std::string& text) { folder.Write("bin/" + file, text); }
    // The calls made so far, one line each, without the first option that
    // every call has.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> calls;
        std::istringstream lines(folder.Read("bin/calls"));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.rfind("--no-ask-password ", 0), 0u) << line;
            // The option is 17 characters long and a blank follows, 18 in all: "--no-ask-password
            // daemon-reload" is kept as "daemon-reload".
            calls.push_back(line.substr(18));
        }
        return calls;
    }
    // Removes the list of calls only. The answers and the script's counters stay, so numbered
    // answers don't start again from 1.
    void ForgetCalls() { std::filesystem::remove(folder.Path("bin/calls")); }

    TempFolder folder;
    SystemdPlaces places;
    CFakeAppHost host;
};

TEST_F(ServiceManager, WithoutSystemdNothingIsTouchedAndTheLogSaysWhy)
{
    // A marker that doesn't exist makes Open() take systemd for not running.
    places.runningMarker = folder.Path("no-such-folder");
    CSCManager manager(places);
    EXPECT_EQ(manager.Open(nullptr, "ServicesActive", kSCManagerAllAccess), kAdminNoManager);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].type, kLogService);
    EXPECT_EQ(host.lines[0].level, kLogCritical);
    EXPECT_NE(host.lines[0].text.find("systemd is not running"), std::string::npos) << host.lines[0].text;

    // After a failed Open() the object can still be called: each operation reports the missing
    // manager in its own way, by code, null pointer or 0, before it writes a file or runs
    // systemctl.
    EXPECT_EQ(manager.CreateService("quarn", "Quarn", nullptr, 1, 0), kAdminNoManager);
    EXPECT_EQ(manager.DeleteService("quarn"), kAdminNoManager);
    EXPECT_EQ(manager.OpenService("quarn"), nullptr);
    EXPECT_EQ(manager.IsInteractive("quarn"), 0);
    EXPECT_FALSE(folder.Exists("units/quarn.service"));
    // The script creates this file on its first run, so its absence proves that it was not
    // started.
    EXPECT_FALSE(folder.Exists("bin/calls"));
}

TEST_F(ServiceManager, OnlyThisMachineIsManaged)
{
    CSCManager manager(places);
    EXPECT_EQ(manager.Open("otherhost", nullptr, kSCManagerAllAccess), kAdminNoManager);
    EXPECT_FALSE(manager.IsOpen());
    // These names mean the local machine, just as null does in Manager(). The refused manager is
    // used again here, so a failed Open() doesn't rule out a later one.
    for (const char* local : {"", ".", "localhost"})
        EXPECT_EQ(manager.Open(local, nullptr, kSCManagerAllAccess), kAdminSuccess) << local;
}

TEST_F(ServiceManager, InstallWritesANotifyUnitForThisProgramAndEnablesIt)
{
    auto manager = Manager();
    ASSERT_EQ(manager->CreateService("quarn", "Quarn Archiver", "unused", 1, 0), kAdminSuccess);
    // The file is written first, then daemon-reload lets systemd read it, then the unit is
    // enabled. The enable call comes from the start argument 1; the next test shows that 0 leaves
    // it out.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"daemon-reload", "enable quarn.service"}));

    const std::string unit = folder.Read("units/quarn.service");
    const std::string program = OwnProgram();
    EXPECT_NE(unit.find("\nDescription=Quarn Archiver\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
    // The quotes keep a program path with blanks in it together as one word of the command.
    EXPECT_NE(unit.find("\nExecStart=\"" + program + "\"\n"), std::string::npos) << unit;
    // The working folder goes through ProgramFolderOf(), so a program in a Release folder works
    // from the folder above that one.
    EXPECT_NE(unit.find("\nWorkingDirectory=" + ProgramFolderOf(program.c_str()) + "\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    struct stat info;
    ASSERT_EQ(stat(folder.Path("units/quarn.service").c_str(), &info), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    std::string report;
    UnitVerdict verdict = VerifyUnitFile(folder.Path("units/quarn.service"), report);
    // The skip comes last, so the checks above still count on a machine without the tool.
    if (verdict == UnitVerdict::ToolMissing)
        GTEST_SKIP() << "systemd-analyze cannot check units here";
    EXPECT_EQ(verdict, UnitVerdict::Accepted) << report;
}

TEST_F(ServiceManager, InstallingAgainUpdatesTheUnitAndKeepsItsStartType)
{
    folder.Write("units/quarn.service", "[Unit]\nDescription=Old name\n");
    auto manager = Manager();
    ASSERT_EQ(manager->CreateService("quarn", "New name", nullptr, 1, 0), kAdminSuccess);
    // No enable call although 1 was passed: the unit file was there before, so this is an update,
    // and a service that somebody has disabled stays disabled.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"daemon-reload"}));
    EXPECT_NE(folder.Read("units/quarn.service").find("Description=New name\n"), std::string::npos);

    // A new service on demand is not enabled.
    ForgetCalls();
    ASSERT_EQ(manager->CreateService("other", "Other", nullptr, 0, 0), kAdminSuccess);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"daemon-reload"}));
}

TEST_F(ServiceManager, InstallFailures)
{
    auto manager = Manager();
    // A name becomes part of a file name and of a command line, so one with a blank or a slash is
    // refused before anything is called. "../quarn" would otherwise lead out of the unit folder.
    EXPECT_EQ(manager->CreateService("qu arn", "Quarn", nullptr, 1, 0), kAdminCreateFailed);
    EXPECT_EQ(manager->CreateService("../quarn", "Quarn", nullptr, 1, 0), kAdminCreateFailed);
    EXPECT_FALSE(folder.Exists("bin/calls"));

    // CreateService() reports its own general code when a step fails: the denied access in this
    // text does not come back as kAdminNotAuthorized.
    Answer("enable.rc", "1");
    Answer("enable.err", "Failed to enable unit: Access denied\n");
    EXPECT_EQ(manager->CreateService("quarn", "Quarn", nullptr, 1, 0), kAdminCreateFailed);

    // daemon-reload runs for new and existing units alike, so this fails whether or not the
    // attempt before left its unit file behind.
    Answer("daemon-reload.rc", "1");
    EXPECT_EQ(manager->CreateService("quarn", "Quarn", nullptr, 1, 0), kAdminCreateFailed);

    places.unitFolder = folder.Path("no-such-folder");
    EXPECT_EQ(Manager()->CreateService("quarn", "Quarn", nullptr, 1, 0), kAdminCreateFailed);
}

TEST_F(ServiceManager, RemoveStopsDisablesAndDeletesOurUnitOnly)
{
    folder.Write("units/quarn.service", "[Unit]\n");
    auto manager = Manager();
    ASSERT_EQ(manager->DeleteService("quarn"), kAdminSuccess);
    // The unit is stopped and disabled while systemd still knows it. daemon-reload then makes
    // systemd notice that the file is gone, and reset-failed clears a failure it may still
    // remember under that name.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"stop quarn.service", "disable quarn.service", "daemon-reload",
                                                 "reset-failed quarn.service"}));
    EXPECT_FALSE(folder.Exists("units/quarn.service"));

    // Not installed by us (or not at all): nothing is called.
    ForgetCalls();
    EXPECT_EQ(manager->DeleteService("quarn"), kAdminDoesNotExist);
    EXPECT_EQ(manager->DeleteService("../units/quarn"), kAdminDoesNotExist);
    EXPECT_FALSE(folder.Exists("bin/calls"));
}

TEST_F(ServiceManager, OpenServiceOnlyForUnitsSystemdKnows)
{
    auto manager = Manager();
    // "systemctl show" exits with 0 for an unknown unit too, so the unit's absence has to be read
    // from LoadState and not from the exit code.
    Answer("show.out", Shown("inactive", "", "", "not-found"));
    EXPECT_EQ(manager->OpenService("quarn"), nullptr);
    Answer("show.out", Shown("inactive"));
    // The caller owns the returned service, hence the unique_ptr.
    std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
    ASSERT_NE(service, nullptr);
    EXPECT_STREQ(service->GetName(), "quarn");
    EXPECT_EQ(Calls().back(),
              "show --property=LoadState,ActiveState,SubState,StatusText,UnitFileState quarn.service");
    EXPECT_EQ(manager->OpenService("bad name"), nullptr);
}

TEST_F(ServiceManager, StatesFromSystemd)
{
    // ActiveState decides, and the status text matters only to tell paused from running within
    // "active". "Paused soon" counts as running, so the word alone is not enough. A state with no
    // counterpart, such as "maintenance", gives kServiceOtherState.
    struct Case {
        const char* active;
        const char* statusText;
        int state;
    } const cases[] = {
        {"active", "Quarn - Running", kServiceRunning},
        {"active", "Quarn - Paused", kServicePaused},
        {"active", "Paused soon", kServiceRunning},
        {"reloading", "", kServiceRunning},
        {"activating", "", kServiceStartPending},
        {"deactivating", "Quarn - Stopping", kServiceStopPending},
        {"inactive", "", kServiceStopped},
        {"failed", "", kServiceStopped},
        {"maintenance", "", kServiceOtherState},
    };
    auto manager = Manager();
    for (const Case& c : cases) {
        Answer("show.out", Shown(c.active, c.statusText));
        std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
        ASSERT_NE(service, nullptr);
        // Starts at -1 so that a 0 written by the call can be told from a variable left alone.
        int error = -1;
        EXPECT_EQ(service->QueryStatus(1, &error), c.state) << c.active << " " << c.statusText;
        EXPECT_EQ(error, 0);
    }
}

TEST_F(ServiceManager, QueryWithoutRefreshGivesTheStateReadByTheLastControl)
{
    // The first status read belongs to OpenService(), the second to Stop(). There is no answer for
    // a third, so the later query has to use the stored state.
    Answer("show.out.1", Shown("active"));
    Answer("show.out.2", Shown("deactivating"));
    auto manager = Manager();
    std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
    ASSERT_NE(service, nullptr);
    int error = -1;
    EXPECT_EQ(service->QueryStatus(0, &error), kServiceRunning);
    EXPECT_EQ(error, -1);  // untouched without a refresh
    ASSERT_EQ(service->Stop(&error), 1);
    EXPECT_EQ(error, 0);
    const size_t calls = Calls().size();
    EXPECT_EQ(service->QueryStatus(0, &error), kServiceStopPending);
    EXPECT_EQ(Calls().size(), calls);
    // Entry 0 is the read made by OpenService(). With --no-block systemctl returns once the job is
    // queued, so the service may still be stopping when its state is read.
    EXPECT_EQ(Calls()[1], "stop --no-block quarn.service");
}

TEST_F(ServiceManager, StartOrContinueByState)
{
    // A result of 0 with error 0 means there was nothing to do, as for a running or starting
    // service. A paused one is continued by a signal and not started. In "stopping first" three
    // reads say deactivating, and the start is sent only after the fourth says inactive.
    struct Case {
        const char* name;
        std::vector<std::string> shown;  // answers to the status reads, in order
        int result;
        int error;
        const char* control;  // the control call made, or null
    } const cases[] = {
        {"stopped", {Shown("inactive")}, 1, 0, "start --no-block quarn.service"},
        {"failed", {Shown("failed")}, 1, 0, "start --no-block quarn.service"},
        {"paused", {Shown("active", "Quarn - Paused")}, 1, 0, "kill --kill-whom=main --signal=SIGUSR2 quarn.service"},
        {"running", {Shown("active", "Quarn - Running")}, 0, 0, nullptr},
        {"starting", {Shown("activating")}, 0, 0, nullptr},
        {"stopping first",
         {Shown("deactivating"), Shown("deactivating"), Shown("deactivating"), Shown("inactive")},
         1, 0, "start --no-block quarn.service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetCalls();
        // The script keeps its count of show calls here. If it stayed, the next case would go on
        // from the old number and miss show.out.1.
        std::filesystem::remove(folder.Path("bin/show.n"));
        // Clears the numbers 1 to 9, enough for a case with eight answers since those begin at 2.
        // Removing a file that isn't there is no error.
        for (size_t i = 0; i < 9; i++)
            std::filesystem::remove(folder.Path("bin/show.out." + std::to_string(i + 1)));
        // The first read is OpenService's own.
        for (size_t i = 0; i < c.shown.size(); i++)
            Answer("show.out." + std::to_string(i + 2), c.shown[i]);
        Answer("show.out.1", Shown("active"));
        // Reads beyond the numbered ones get the last state again. For "paused", read 1 is active,
        // read 2 is paused, and so is any read after it.
        Answer("show.out", c.shown.back());
        auto manager = Manager();
        std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
        ASSERT_NE(service, nullptr);
        int error = -1;
        EXPECT_EQ(service->StartOrContinue(&error), c.result);
        EXPECT_EQ(error, c.error);
        std::vector<std::string> controls;
        for (const std::string& call : Calls()) {
            // Status reads are left out, since their number depends on how long the service is
            // waited for.
            if (call.rfind("show ", 0) != 0)
                controls.push_back(call);
        }
        if (c.control)
            EXPECT_EQ(controls, std::vector<std::string>{c.control});
        else
            EXPECT_TRUE(controls.empty());
    }
}

TEST_F(ServiceManager, StartFailuresAndAServiceThatNeverStopsStopping)
{
    Answer("show.out", Shown("inactive"));
    // Only start fails here; the status reads go on working. The code must therefore come from
    // systemctl's message, where "masked" becomes kAdminDisabled.
    Answer("start.rc", "1");
    Answer("start.err", "Failed to start quarn.service: Unit quarn.service is masked.\n");
    auto manager = Manager();
    std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
    ASSERT_NE(service, nullptr);
    int error = -1;
    EXPECT_EQ(service->StartOrContinue(&error), 0);
    EXPECT_EQ(error, kAdminDisabled);

    Answer("show.out", Shown("deactivating"));
    // The unnumbered answer says deactivating on every read, so only the timeout can end the wait.
    // 300 ms keeps the test short.
    places.timeoutMs = 300;
    std::unique_ptr<CSCService> stuck(Manager()->OpenService("quarn"));
    ASSERT_NE(stuck, nullptr);
    EXPECT_EQ(stuck->StartOrContinue(&error), 0);
    EXPECT_EQ(error, kAdminTimeout);
}

TEST_F(ServiceManager, PauseSignalsTheMainProcess)
{
    Answer("show.out", Shown("active"));
    auto manager = Manager();
    std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
    ASSERT_NE(service, nullptr);
    int error = -1;
    EXPECT_EQ(service->Pause(&error), 1);
    EXPECT_EQ(error, 0);
    // Pausing is a signal to the service and not a systemd job. --kill-whom=main limits it to the
    // main process, so child processes don't receive it. SIGUSR1 pauses and SIGUSR2 continues.
    EXPECT_EQ(Calls()[1], "kill --kill-whom=main --signal=SIGUSR1 quarn.service");

    // The status still reads active, so the wrong state is recognised from the message of the
    // failed kill alone.
    Answer("kill.rc", "1");
    Answer("kill.err", "Failed to kill unit quarn.service: No main process to kill\n");
    EXPECT_EQ(service->Pause(&error), 0);
    EXPECT_EQ(error, kAdminWrongServiceState);
}

TEST_F(ServiceManager, StartTypes)
{
    // In systemd "disabled" only means not started at boot. Such a unit can still be started by
    // hand, so it maps to kServiceDemandStart, and only "masked" maps to kServiceDisabled.
    struct Case {
        const char* unitFileState;
        int startType;
    } const cases[] = {
        {"enabled", kServiceAutoStart}, {"enabled-runtime", kServiceAutoStart}, {"disabled", kServiceDemandStart},
        {"static", kServiceDemandStart}, {"masked", kServiceDisabled},
    };
    auto manager = Manager();
    for (const Case& c : cases) {
        Answer("show.out", Shown("inactive", "", c.unitFileState));
        std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->GetStartType(), c.startType) << c.unitFileState;
    }
    // Opened before show is made to fail, because opening needs a working show itself. The failed
    // read then falls back to start on demand.
    std::unique_ptr<CSCService> service(manager->OpenService("quarn"));
    Answer("show.rc", "1");
    EXPECT_EQ(service->GetStartType(), kServiceDemandStart);
}

TEST_F(ServiceManager, ServiceFolderIsThePathSystemdStartsCutToItsFolder)
{
    Answer("show.out", "ExecStart={ path=/opt/quarn/Release/quarn ; argv[]=/opt/quarn/Release/quarn ; "
                       "ignore_errors=no ; start_time=[n/a] ; pid=0 }\n");
    // The text has to be released with free(). If systemctl fails, the result is an empty string
    // that needs freeing as well, not a null pointer.
    char* folderText = CSCService::GetServiceFolder("quarn", places);
    ASSERT_NE(folderText, nullptr);
    EXPECT_STREQ(folderText, "/opt/quarn");
    free(folderText);
    EXPECT_EQ(Calls().back(), "show --property=ExecStart quarn.service");

    // Built without a manager, so no state has been read beforehand; GetImagePath() still finds
    // the folder, and it returns the folder rather than the program's own path.
    CSCService service("quarn", places);
    EXPECT_STREQ(service.GetImagePath(), "/opt/quarn");

    Answer("show.rc", "1");
    folderText = CSCService::GetServiceFolder("quarn", places);
    EXPECT_STREQ(folderText, "");
    free(folderText);
}

TEST(ProgramFolder, CutAtTheLastSeparatorAndAtABuildsReleaseFolder)
{
    // The file name is dropped, then the path ends before the first folder named exactly Release:
    // /srv/Release/x/Release/quarn first becomes /srv/Release/x/Release and then /srv. Releases
    // and PreRelease are different names and stay. A program directly under the root gives an
    // empty string, just like a bare file name.
    struct Case {
        const char* path;
        const char* folder;
    } const cases[] = {
        {"C:\\Prog\\Release\\svc.exe", "C:\\Prog"},
        {"/opt/quarn/Release/quarn", "/opt/quarn"},
        {"/srv/Release/x/Release/quarn", "/srv"},
        {"/opt/quarn/quarn", "/opt/quarn"},
        {"/opt/quarn\\bin/quarn", "/opt/quarn\\bin"},
        {"/opt/Releases/quarn", "/opt/Releases"},
        {"/opt/PreRelease/quarn", "/opt/PreRelease"},
        {"/quarn", ""},
        {"quarn", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramFolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(ProgramFolderOf(nullptr), "");
}

TEST(SystemctlFailure, CodesForWhatSystemctlSays)
{
    // startError is the errno of a systemctl that could not be run, where ENOENT means there is no
    // manager at all. Exit code 5 is enough for kAdminDoesNotExist even without a message. With
    // exit code 1 the words decide: two cases begin with "Job for quarn.service failed because",
    // but only the one naming a timeout gives kAdminTimeout, while the other falls through to
    // kAdminSystemError.
    struct Case {
        int startError;
        bool timedOut;
        int exitCode;
        const char* error;
        int32_t code;
    } const cases[] = {
        {ENOENT, false, -1, "", kAdminNoManager},
        {EACCES, false, -1, "", kAdminForkError},
        {0, true, -1, "", kAdminTimeout},
        {0, false, 1, "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                      "Failed to connect to bus: Host is down\n", kAdminNoManager},
        {0, false, 1, "Failed to start quarn.service: Access denied\n", kAdminNotAuthorized},
        {0, false, 1, "Failed to start quarn.service: Interactive authentication required.\n", kAdminNotAuthorized},
        {0, false, 1, "Failed to start quarn.service: Unit quarn.service is masked.\n", kAdminDisabled},
        {0, false, 1, "A dependency job for quarn.service failed. See 'journalctl -xe' for details.\n",
         kAdminDependencyMissing},
        {0, false, 1, "Job for quarn.service failed because a timeout was exceeded.\n", kAdminTimeout},
        {0, false, 5, "Failed to start quarn.service: Unit quarn.service not found.\n", kAdminDoesNotExist},
        {0, false, 5, "", kAdminDoesNotExist},
        {0, false, 1, "Failed to kill unit quarn.service: No main process to kill\n", kAdminWrongServiceState},
        {0, false, 1, "Operation refused, unit quarn.service may be requested by dependency only.\n",
         kAdminWrongServiceState},
        {0, false, 1, "Unknown command verb frob.\n", kAdminBadParameter},
        {0, false, 1, "Job for quarn.service failed because the control process exited with error code.\n",
         kAdminSystemError},
    };
    for (const Case& c : cases) {
        SystemctlResult result;
        result.startError = c.startError;
        result.timedOut = c.timedOut;
        result.exitCode = c.exitCode;
        result.error = c.error;
        EXPECT_EQ(SystemctlFailureCode(result), c.code) << c.error;
    }
}

TEST(AdminResult, Names)
{
    EXPECT_STREQ(SCMErrorName(kAdminSuccess), "Success");
    EXPECT_STREQ(SCMErrorName(kAdminNoManager), "Manager not initialized");
    EXPECT_STREQ(SCMErrorName(kAdminNotHandled), "Method not found");
    EXPECT_STREQ(SCMErrorName(kAdminWrongServiceState), "Incorrect service state");
    // Numbers without a name, negative ones included, give a printable text and not null.
    for (int32_t unknown : {-1, 9, 17, 25, 1000})
        EXPECT_STREQ(SCMErrorName(unknown), "Unknown") << unknown;
}

}  // namespace
