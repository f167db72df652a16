/*
 * Checks the text of generated service units, the reading of systemctl's property output, and the
 * running of systemctl itself. Where the tool is available, systemd's own checker judges a unit,
 * so the quoting is measured against systemd's reading and not just against expected text. The
 * places systemd is looked for are passed in through SystemdPlaces, which lets the tests put a
 * marker folder and small shell scripts in their stead, without touching the machine's services.
 */
#include "platform/systemd.h"

#include "tests/support/temp_folder.h"
#include "tests/support/unit_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

std::string MakeProgram(const TempFolder& folder, const std::string& name)
{
    std::string path = folder.Write(name, "#!/bin/sh\nexit 0\n");
    // Without the execute permission the file could not be started as a program.
    chmod(path.c_str(), 0755);
    return path;
}

TEST(SystemdUnit, SystemdReadsBackAProgramPathWithBlanksPercentAndDollar)
{
    TempFolder folder;
    const std::string programFolder = folder.Path("quarn 100%") ;
    // $HOME and %n are literal parts of the file name. systemd gives both a meaning of its own, so
    // the unit leads to this file only if they are escaped.
    const std::string program = MakeProgram(folder, "quarn 100%/run $HOME%n");
    std::string unit;
    ASSERT_TRUE(BuildServiceUnit("Quarn 100% archive\\", program.c_str(), programFolder.c_str(), unit));
    EXPECT_NE(unit.find("\n[Service]\nType=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    // systemd reads a single percent sign as the start of a specifier, so it is doubled. The
    // trailing backslash is dropped, since at the end of a line it would join the next setting to
    // this one.
    EXPECT_NE(unit.find("\nDescription=Quarn 100%% archive\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;

    std::string unitPath = folder.Write("quarn.service", unit);
    std::string report;
    UnitVerdict verdict = VerifyUnitFile(unitPath, report);
    if (verdict == UnitVerdict::ToolMissing)
        GTEST_SKIP() << "systemd-analyze cannot check units here";
    // The program exists only under its real name: a path systemd read
    // differently would not be found.
    EXPECT_EQ(verdict, UnitVerdict::Accepted) << report << unit;
}

TEST(SystemdUnit, PathsSystemdCannotTakeAreRefused)
{
    // Relative, quoted, with a backslash or control character, or empty: each is tried both as the
    // program and as the folder.
    const char* const refused[] = {
        "relative/quarn", "/opt/qu\"arn", "/opt/qu'arn", "/opt/qu\\arn", "/opt/qu\narn\nExecStartPre=/bin/x",
        "/opt/tab\tx", "",
    };
    // Filled beforehand to show that a refused call clears the text.
    std::string unit = "left over";
    for (const char* path : refused) {
        EXPECT_FALSE(BuildServiceUnit("Quarn", path, "/opt", unit)) << path;
        EXPECT_TRUE(unit.empty());
        EXPECT_FALSE(BuildServiceUnit("Quarn", "/opt/quarn", path, unit)) << path;
    }
    EXPECT_FALSE(BuildServiceUnit("Quarn", nullptr, "/opt", unit));
    // A description is free text: a line break in it cannot add a setting.
    ASSERT_TRUE(BuildServiceUnit("Quarn\nExecStartPre=/bin/evil", "/opt/quarn", "/opt", unit));
    // The words may stay inside the description; only at the start of a line would they be a
    // setting.
    EXPECT_EQ(unit.find("\nExecStartPre"), std::string::npos) << unit;
}

TEST(SystemdUnit, ServiceNames)
{
    for (const char* name : {"quarn", "Quarn-2.x_y:z", "a"})
        EXPECT_TRUE(IsValidServiceName(name)) << name;
    for (const char* name : {"", "qu arn", "quarn@", "../quarn", "quarn/x", "qu\\x2darn", "quarn\n"})
        EXPECT_FALSE(IsValidServiceName(name)) << name;
    EXPECT_FALSE(IsValidServiceName(nullptr));
    EXPECT_FALSE(IsValidServiceName(std::string(241, 'q').c_str()));
    EXPECT_EQ(ServiceUnitName("quarn"), "quarn.service");
}

TEST(SystemdShow, PropertiesAndTheProgramOfExecStart)
{
    const std::string shown =
        "LoadState=loaded\nActiveState=active\nStatusText=Quarn - Paused\nEmpty=\n"
        "ExecStart={ path=/opt/quarn dir/quarn ; argv[]=/opt/quarn dir/quarn ; ignore_errors=no ; pid=0 }\n";
    std::string value;
    ASSERT_TRUE(FindShownProperty(shown, "StatusText", value));
    EXPECT_EQ(value, "Quarn - Paused");
    // The return value tells a property that is present but empty from one that is missing.
    ASSERT_TRUE(FindShownProperty(shown, "Empty", value));
    EXPECT_EQ(value, "");
    // "State" is the tail of both LoadState and ActiveState.
    EXPECT_FALSE(FindShownProperty(shown, "State", value));  // no partial key matches
    ASSERT_TRUE(FindShownProperty(shown, "ExecStart", value));
    // The path contains a blank, so it must not be cut at the first one.
    EXPECT_EQ(ShownExecPath(value), "/opt/quarn dir/quarn");
    EXPECT_EQ(ShownExecPath(""), "");
}

TEST(Systemd, RunningMeansTheMarkerFolderExists)
{
    TempFolder folder;
    SystemdPlaces places;
    places.runningMarker = folder.Path("system");
    EXPECT_FALSE(IsSystemdRunning(places));
    folder.Write("system", "a file is not the folder");
    EXPECT_FALSE(IsSystemdRunning(places));
    places.runningMarker = folder.Path();
    EXPECT_TRUE(IsSystemdRunning(places));
}

TEST(Systemctl, ArgumentsOutputAndFailures)
{
    TempFolder folder;
    SystemdPlaces places;
    places.systemctl = MakeProgram(folder, "systemctl");
    // Replaces the script but relies on the execute permission MakeProgram gave the file. printf
    // repeats its format, so the brackets show where each argument begins and ends.
    folder.Write("systemctl", "#!/bin/sh\nprintf '[%s]' \"$@\"\necho oops >&2\nexit 3\n");
    SystemctlResult result = RunSystemctl(places, {"show", "two words"});
    EXPECT_EQ(result.startError, 0);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.output, "[--no-ask-password][show][two words]");
    EXPECT_EQ(result.error, "oops\n");

    places.systemctl = folder.Path("missing");
    // A program that cannot be started is reported in startError, apart from any exit code.
    EXPECT_EQ(RunSystemctl(places, {"show"}).startError, ENOENT);

    folder.Write("slow", "#!/bin/sh\nexec sleep 5\n");
    chmod(folder.Path("slow").c_str(), 0755);
    places.systemctl = folder.Path("slow");
    places.timeoutMs = 100;
    // The script would sleep 5 seconds against a limit of 100 ms.
    result = RunSystemctl(places, {"stop"});
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.Succeeded());
}

}  // namespace
