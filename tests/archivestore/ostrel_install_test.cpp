// "ostrel -install" through a stand-in systemctl: the unit it writes is
// hardened and systemd's own reader accepts it.
#include "archivestore/ostrel_app.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/stand_in_systemd.h"
#include "tests/support/unit_verify.h"
#include "tests/support/working_folder_scope.h"
#include "host/service_control.h"

#include <memory>
#include <gtest/gtest.h>

namespace {

const char kInstallSystemctl[] = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/calls\"\nexit 0\n";

class CInstallingOstrel : public COstrelApp {
public:
    explicit CInstallingOstrel(const std::vector<std::string>& words) : COstrelApp("1.0")
    {
        // The program's path takes the place of argv[0], so the words given start at index 1 as on
        // a real command line: {"-install"} makes two entries.
        std::vector<const char*> argv{"/opt/quarn/ostrel"};
        for (const std::string& word : words)
            argv.push_back(word.c_str());
        commandRun.SetArguments(std::make_unique<CSZList>(static_cast<int>(argv.size()), argv.data()));
        GetPlace().SetProgramPath("/opt/quarn/ostrel");
    }
};

}  // namespace

TEST(OstrelInstall, WritesAHardenedNotifyUnitThatSystemdAccepts)
{
    TempFolder systemd;
    TempFolder work;
    SystemdPlaces places = StandInSystemd(systemd, kInstallSystemctl);
    {
        WorkingFolderScope inWork(work.Path());
        CInstallingOstrel app({"-install"});
        app.GetServiceControl().servicePlaces = places;
        // The return value is not the exit code: it is non-zero here while the command run holds
        // exit code 0.
        EXPECT_NE(app.CommandLine(), 0);
        EXPECT_EQ(app.GetCommandRun().GetExitCode(), 0);
    }
    ASSERT_TRUE(systemd.Exists("units/ostrel.service"));
    std::string unit = systemd.Read("units/ostrel.service");
    // Entries ending in a newline pin the end of the value too; ReadWritePaths and
    // WorkingDirectory stop short of their paths, which are not compared.
    for (const char* line : {"Type=notify\n", "ProtectSystem=strict\n", "NoNewPrivileges=yes\n", "ReadWritePaths=\"",
                             "Restart=on-failure\n", "WorkingDirectory=", "User=quarn\n", "PrivateTmp=yes\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    EXPECT_NE(systemd.Read("bin/calls").find("enable ostrel.service"), std::string::npos);
    EXPECT_NE(systemd.Read("bin/useradd.calls").find("--system --user-group --no-create-home --home-dir /"),
              std::string::npos)
        << systemd.Read("bin/useradd.calls");
    std::string report;
    UnitVerdict verdict = VerifyUnitFile(systemd.Path("units/ostrel.service"), report);
    // Skipped only after the text checks above, so those still count where the tool is missing.
    if (verdict == UnitVerdict::ToolMissing)
        GTEST_SKIP() << "systemd-analyze cannot verify units here";
    EXPECT_EQ(verdict, UnitVerdict::Accepted) << report << "\n" << unit;
}
