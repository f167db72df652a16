// The store's command line: -help lists the store's own options, grouped,
// and none of the mail server's tests and tools, which it does not run.
#include "tests/support/build_paths.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(OstrelOptions, HelpListsOnlyTheStoresOwnOptions)
{
    TempFolder folder;
    ProgramRun help = RunProgram({OstrelProgram(), "-help", nullptr}, folder.Path(), {}, 30000);
    EXPECT_EQ(help.exitCode, 2);
    for (const char* shown : {"Running the service:\n", "\nAdministration:\n", "\nArchive:\n", "  -install ",
                              "  -action<VERB>", "  -rebuild ", "  -version, --version "})
        EXPECT_NE(help.output.find(shown), std::string::npos) << shown << "\n" << help.output;
    for (const char* hidden : {"Tests and tools", "Windows only", "  -testdnsbl ", "  -resizeimages ", "  -ui "})
        EXPECT_EQ(help.output.find(hidden), std::string::npos) << hidden << "\n" << help.output;

    // An option it does not list is unknown to it, not run.
    ProgramRun test = RunProgram({OstrelProgram(), "-testdnsbl", nullptr}, folder.Path(), {}, 30000);
    EXPECT_EQ(test.exitCode, 2);
    EXPECT_EQ(test.error.rfind("ostrel: unknown option '-testdnsbl'\n", 0), 0u) << test.error;

    ProgramRun version = RunProgram({OstrelProgram(), "--version", nullptr}, folder.Path(), {}, 30000);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.output.find("Ostrel"), std::string::npos) << version.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "no data/, logs/ or stats/";
}
