// "cmake --install" of this build into a folder of the test's: the programs,
// descriptors, code tables, unit, service user and example configuration in
// their places; the unit links what quarn expects into its working folder,
// may bind port 25 and is sandboxed well enough for systemd-analyze; ostrel
// needs no image library; the example configuration is one that quarn takes
// as it stands.
#include "core/config/config_check.h"
#include "core/xml/xml_document.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_replace.h"
#include "platform/systemd.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_verify.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(Install, PutsProgramsDataUnitAndExampleInTheirPlaces)
{
    TempFolder prefix;
    ToolResult install = RunTool({"cmake", "--install", BuildFolder(), "--prefix", prefix.Path()}, 120000);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    for (const char* path : {"bin/quarn", "bin/ostrel", "bin/pstextract", "share/quarn/quarn.cfgml", "share/quarn/cfgml/ostrel.cfgml",
                             "share/quarn/codetables/shiftjis_ucs2.tbl", "share/quarn/data/language/textcat.cfg", "share/quarn/data/timezones.ics",
                             "share/quarn/data/patternmatch/spam.twml", "share/quarn/data/patternmatch/nonspam.twml",
                             "share/quarn/webui/webarchive.tmpl", "share/quarn/webui/weblogin.tmpl",
                             "share/quarn/webui/wwwroot/css/default.css",
                             "lib/systemd/system/quarn.service", "lib/sysusers.d/quarn.conf",
                             "share/doc/quarn/quarn.cfg.example", "share/doc/quarn/README.md",
                             "share/doc/quarn/docs/README.md", "share/doc/quarn/docs/install-and-run.md"})
        EXPECT_TRUE(std::filesystem::exists(prefix.Path(path))) << path << "\n" << install.output;

    const std::string unit = prefix.Read("lib/systemd/system/quarn.service");
    for (const std::string& line : {std::string("User=quarn\n"), std::string("StateDirectory=quarn\n"),
                                   std::string("WorkingDirectory=/var/lib/quarn\n"),
                                   std::string("ExecStart=/var/lib/quarn/quarn\n"), std::string("ProtectSystem=strict\n"),
                                   std::string("ReadWritePaths=/var/lib/quarn\n"), std::string("NoNewPrivileges=yes\n"),
                                   std::string("PrivateTmp=yes\n"),
                                   "ExecStartPre=/usr/bin/ln -sf " + prefix.Path("bin/quarn") + " " +
                                       prefix.Path("bin/ostrel") + " " + prefix.Path("bin/pstextract") + " " +
                                       prefix.Path("share/quarn/quarn.cfgml"),
                                   prefix.Path("share/quarn/codetables") + " " + prefix.Path("share/quarn/webui") +
                                       " /var/lib/quarn/\n",
                                   std::string("ExecStartPre=/usr/bin/mkdir -p /var/lib/quarn/data/language\n"),
                                   "ExecStartPre=/usr/bin/ln -sf " + prefix.Path("share/quarn/data/timezones.ics") +
                                       " /var/lib/quarn/data/\n",
                                   "ExecStartPre=/usr/bin/ln -sf " +
                                       prefix.Path("share/quarn/data/language/textcat.cfg") +
                                       " /var/lib/quarn/data/language/\n",
                                   "ExecStartPre=/bin/sh -c 'test -d /var/lib/quarn/patternmatch || cp -r " +
                                       prefix.Path("share/quarn/data/patternmatch") + " /var/lib/quarn/'\n",
                                   std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"),
                                   std::string("CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n")})
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    // systemd's rating of the sandbox: lower is better.
    double exposure = 10;
    std::string report;
    const UnitVerdict rated = UnitExposure(prefix.Path("lib/systemd/system/quarn.service"), exposure, report);
    if (rated != UnitVerdict::ToolMissing) {
        EXPECT_EQ(rated, UnitVerdict::Accepted) << report;
        EXPECT_LT(exposure, 5.1) << report;
    }
    // The sandbox is the one of the unit -install writes.
    std::string written;
    ASSERT_TRUE(BuildServiceUnit("Tarnwick Quarn", "/var/lib/quarn/quarn", "/var/lib/quarn", written,
                                 ServiceUnitOptions{.hardened = true, .user = "quarn", .bindsLowPorts = true}));
    for (size_t at = unit.find("\nProtectSystem="); at != std::string::npos && unit[at + 1] != '\n' &&
                                                      unit[at + 1] != '[';
         at = unit.find('\n', at + 1)) {
        const std::string line = unit.substr(at + 1, unit.find('\n', at + 1) - at);
        if (!line.starts_with("ReadWritePaths="))
            EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    EXPECT_NE(prefix.Read("lib/sysusers.d/quarn.conf").find("u quarn - "), std::string::npos);

    ToolResult needs = RunTool({"ldd", prefix.Path("bin/ostrel")});
    ASSERT_EQ(needs.exitCode, 0) << needs.output;
    for (const char* library : {"libgd.", "libpng", "libjpeg", "libX11", "libheif"})
        EXPECT_EQ(needs.output.find(library), std::string::npos) << library << " is linked:\n" << needs.output;

    // Every setting commented out, each with its description: as it
    // stands, and with the settings taken in, a configuration quarn takes.
    const std::string example = prefix.Read("share/doc/quarn/quarn.cfg.example");
    for (const char* line : {"[Service]\n", ";Port=10000\n", "[Administrator]\n", ";Password=\n", "[Archiver]\n",
                             ";Location=local\n", "# Port of the administration server.", "[SMTPServer]\n",
                             ";Port=2525\n", ";Domains=local.test\n", ";EnableSMTP=1\n", ";BlackholeSMTP=1\n",
                             "[SpamBlocker]\n", ";PatternMatchWords=70\n", ";SubjectSpaces=Mark\n",
                             ";WebUIEnable=1\n", "[WebUI]\n", ";Port=8080\n", ";Host=127.0.0.1\n"})
        EXPECT_NE(example.find(line), std::string::npos) << line << "\n" << example;
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    std::string taken = example;
    for (size_t at = 0; (at = taken.find("\n;", at)) != std::string::npos;)
        taken.erase(at + 1, 1);
    CStr problem;
    EXPECT_EQ(CheckConfigText(taken.c_str(), descriptor.root, problem), kConfigCheckOk)
        << (problem.data ? problem.data : "") << "\n" << taken;
}

// A build that lacks a file the install takes (here the example
// configuration, as when only the programs were built) installs nothing and
// says what is missing. The install script of app/, whose rules run first,
// is run with that file's name changed.
TEST(Install, StopsBeforeCopyingAnythingWhenTheBuildLacksAFile)
{
    TempFolder folder;
    const std::string script = TempFolder::ReadPath(BuildFolder() + std::string("/app/cmake_install.cmake"));
    const std::string present = "/bin/quarn.cfg.example";
    ASSERT_NE(script.find(present), std::string::npos);
    folder.Write("install.cmake", ReplaceAll(script, present, "/bin/unbuilt.cfg.example"));
    ToolResult install = RunTool({"cmake", "-DCMAKE_INSTALL_PREFIX=" + folder.Path("prefix"), "-P",
                                  folder.Path("install.cmake")},
                                 120000);
    EXPECT_NE(install.exitCode, 0) << install.output;
    EXPECT_NE(install.output.find("Nothing installed"), std::string::npos) << install.output;
    EXPECT_NE(install.output.find("unbuilt.cfg.example"), std::string::npos) << install.output;
    EXPECT_FALSE(std::filesystem::exists(folder.Path("prefix"))) << install.output;
}

}  // namespace
