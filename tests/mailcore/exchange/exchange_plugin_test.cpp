// The Exchange plug-in's file search in the working folder, and its
// registration's outcome.
#include "mailcore/exchange/exchange_plugin.h"

#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A working folder made current for the test.
class ExchangePluginTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Members are built in order of declaration, so the folder exists before it is made current,
    // and on destruction the scope ends before the folder goes.
    WorkingFolderScope inFolder{folder.Path()};
};

struct SearchCase {
    const char* what;
    std::vector<std::string> files;  // a name ending in '/' is a folder
    const char* version;
    // Expected file name; an empty string means that nothing is found.
    const char* found;
};

TEST_F(ExchangePluginTest, FindsTheVersionedFileThenThePlainOneThenTheFirstMatchingTheMask)
{
    // In the mask row neither the 5.2 file nor the plain one exists, and the files are created
    // with "z" first, so 4.0 can win only by sorting: '4' comes before '9' and 'z'. In the
    // separator row the path exchangeplugin../x.dll really exists, so the plain file is found only
    // if the version text is refused, not because the file is absent.
    const SearchCase cases[] = {
        {"versioned wins", {"exchangeplugin.dll", "exchangeplugin5.2.dll", "exchangeplugin-a.dll"}, "5.2",
         "exchangeplugin5.2.dll"},
        {"plain before the mask", {"exchangeplugin.dll", "exchangeplugin-a.dll"}, "5.2", "exchangeplugin.dll"},
        {"first by name of the mask", {"exchangepluginz.dll", "exchangeplugin4.0.dll", "exchangeplugin9.dll"}, "5.2",
         "exchangeplugin4.0.dll"},
        {"none", {"exchangeplugin.txt", "myexchangeplugin.dll", "exchangeplugin.dll.bak", "sub/exchangeplugin.dll"},
         "5.2", ""},
        {"folders are no plug-in", {"exchangeplugin5.2.dll/", "exchangeplugin.dll/", "exchangeplugin8.dll"}, "5.2",
         "exchangeplugin8.dll"},
        {"no version text", {"exchangeplugin.dll"}, nullptr, "exchangeplugin.dll"},
        {"a version text with a separator names no file", {"exchangeplugin../x.dll", "exchangeplugin.dll"},
         "../x", "exchangeplugin.dll"},
        {"names differ in case", {"ExchangePlugin.dll"}, "", ""},
    };
    for (const SearchCase& test : cases) {
        // Each row gets its own folder, current only for that round, so files of an earlier row
        // cannot satisfy a later search.
        TempFolder run;
        WorkingFolderScope inRun(run.Path());
        for (const std::string& name : test.files) {
            if (name.back() == '/')
                std::filesystem::create_directories(run.Path(name));
            else
                run.Write(name, "MZ");
        }
        EXPECT_EQ(FindExchangePlugin(test.version), test.found) << test.what;
    }
}

// The search feeds RegisterDll, whose refusal comes back with the name.
TEST_F(ExchangePluginTest, RegistrationReportsThePluginAndWhyItWasNotRegistered)
{
    // Both strings start with leftover text, which shows that a search without a result empties
    // them instead of leaving them untouched.
    std::string plugin = "stale";
    std::string outcome = "stale";
    EXPECT_EQ(RegisterExchangePlugin(1, "3.1", &plugin, &outcome), 0) << "nothing found, nothing done";
    EXPECT_EQ(plugin, "");
    EXPECT_EQ(outcome, "");

    folder.Write("exchangeplugin3.1.dll", "MZ");
    // The flag changes nothing in the outcome here: with 1 and with 0 the found name comes back
    // beside a nonzero result.
    for (int registerFlag : {1, 0}) {
        EXPECT_NE(RegisterExchangePlugin(registerFlag, "3.1", &plugin, &outcome), 0);
        EXPECT_EQ(plugin, "exchangeplugin3.1.dll");
        EXPECT_EQ(outcome, "not available on this platform");
    }
}

}  // namespace
