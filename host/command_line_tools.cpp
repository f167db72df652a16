// The tools layer of the command line: maintenance tools and self-tests
// that need nothing of a running service. The product's options follow.
#include "host/app.h"

#include "foundation/files/folders.h"
#include "foundation/containers/named_list.h"
#include "foundation/text/substring_set_self_test.h"
#include "foundation/text/sz_buf_self_test.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/verb_table.h"
#include "foundation/text/text_buffer_self_test.h"
#include "foundation/system/thread_self_test.h"
#include "host/command_args.h"
#include "host/command_tools.h"
#include "core/help/help_generator.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"
#include "core/crypto/rsa_cipher.h"
#include "net/dnsbl_self_test.h"
#include "net/http_job_client_self_test.h"
#include "net/ip_location_self_test.h"
#include "storage/sql_self_test.h"
#include "host/host_result.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <strings.h>

namespace {

// Self-tests: 0 when every check held. Those that take arguments get the
// two words after the option (null when missing).
using SelfTest = int (*)();
using SelfTestWithArguments = int (*)(const char* first, const char* second);

int RunThreadTest()
{
    return TestThreadClass();
}

int RunReleaseTests()
{
    int failed = TestStringRagged() != 0;
    failed |= TestThreadClass() != 0;
    return failed ? kServiceFailed : kServiceOk;
}

// The SQL layer's self-test on a scratch file in the temp folder.
int RunSqlTest()
{
    if (!CreateDirectoryTree("temp", 0))
        return kServiceFailed;
    return SQLSelfTest("temp/sqlselftest.db");
}

// The HTTP job client's idle passes; its job lists go to standard output.
int RunHTTPMuxTest()
{
    CStr report;
    int outcome = HTTPJobClientSelfTest(report);
    std::printf("%.*s\n", static_cast<int>(report.length), report.data ? report.data : "");
    return outcome;
}

struct SelfTestOption {
    const char* name;
    SelfTest test;  // null: the option has no body and only ends the process
    SelfTestWithArguments testWithArguments = nullptr;
};

const SelfTestOption kSelfTests[] = {
    {"-releasetest", RunReleaseTests},
    {"-testshash", NamedListSelfTest},
    {"-testregexp", nullptr},
    {"-testlcs", nullptr},
    {"-testdate", nullptr},
    {"-testdir", nullptr},
    {"-testhttpmux", RunHTTPMuxTest},
    {"-testxstring", TestSZBuf},
    {"-testxstr", TestSZBuf},
    {"-teststringragged", TestStringRagged},
    {"-testthreads", RunThreadTest},
    {"-testsqlite", RunSqlTest},
    {"-teststring", nullptr},
    {"-testbinstr", nullptr},
    {"-testmime", nullptr},
    {"-teststringmatcher", nullptr},
    {"-testemailaddress", nullptr},
    {"-testmultisub", TestMultiSub},
    {"-testdnsbl", nullptr, TestDNSBlockLists},
    {"-dnsbl", nullptr, TestDNSBlockLists},
};

// -1 with nothing decrypted; the plain text is wiped before it is freed.
int DecryptTool(const char* text)
{
    if (!text || !*text)
        return kServiceFailed;
    CRSACipher cipher;
    char* plain = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t result = cipher.Decrypt(static_cast<int32_t>(strlen(text)), text, &capacity, &length, &plain);
    if (plain) {
        explicit_bzero(plain, static_cast<size_t>(length));
        free(plain);
    }
    return result == 0 ? kServiceOk : kServiceFailed;
}

// The short name of the help files: the service name cut before "admin".
std::string HelpShortName(const char* serviceName)
{
    std::string name = serviceName ? serviceName : "";
    const char* admin = strcasestr(name.c_str(), "admin");
    if (admin)
        name.resize(static_cast<size_t>(admin - name.c_str()));
    return name;
}

}  // namespace

// One maintenance tool of the command line: what it does with the two
// words after the option (null when missing), 0 done or non-zero failed
// (null: the option only ends the process, logging nothing), and its line
// in the option list.
struct CApp::ToolOption {
    const char* name;
    OptionGroup group;
    VerbMatch match;
    int (*run)(CApp& app, const char* first, const char* second);
    const char* usage;
    const char* summary;
};

std::span<const CApp::ToolOption> CApp::ToolOptions()
{
    // -generatehtmlhelp compiles the help of the whole component set;
    // -generatehtml writes the pages alone. Both read the configuration
    // without applying it: the pages come from the descriptor, and the tool
    // takes no port or file from a service running in the same folder.
    static constexpr auto generateHelp = [](CApp& app, const char* option, const char* folder) -> int {
        const bool compiled = VerbMatches(option, "-generatehtmlhelp");
        if (app.GetLog())
            app.GetLog()->Printf(kLogService, kLogGeneral, "Command line option '%s' executed", option);
        if (compiled)
            app.BuildComponents();
        CHelpProduct product;
        product.shortName = HelpShortName(app.GetServiceName());
        product.title = app.GetProductName();
        product.homeLink = app.GetTexts().GetMakerAddress();
        product.makerName = app.GetTexts().GetMakerName();
        if (!app.ReadConfiguration(app.GetServiceName()) || !app.GetDescriptorRoot())
            return kServiceFailed;
        if (compiled)
            return GenerateHtmlHelp(app.GetDescriptorRoot(), product, 1, folder) ? kServiceOk : kServiceFailed;
        return GenerateHtmlPages(app.GetDescriptorRoot(), product);
    };
    constexpr VerbMatch kWhole = VerbMatch::Whole;
    static const ToolOption kTools[] = {
        {"-version", OptionGroup::Running, kWhole,
         [](CApp& app, const char*, const char*) {
             CStr line;
             const CProductTexts& texts = app.GetTexts();
             line.Format("%s %s %s.%s", texts.GetMakerName(), app.GetProductName(), texts.GetVersion(),
                         texts.GetBuild());
             printf("%s\n", line.data);
             fflush(stdout);
             // Asking the version leaves nothing behind, not even a log.
             app.GetCommandRun().SetQuiet();
             return 0;
         },
         "-version, --version", "print the program's name and version"},
        {"-du", OptionGroup::Administration, kWhole,
         [](CApp&, const char* folder, const char*) {
             std::string text;
             int outcome = DiskUsageText(folder ? folder : ".", text);
             if (outcome == 0)
                 ShowMessageBox(nullptr, kBoxInformation, "Command Line", text.c_str(), nullptr);
             return outcome;
         },
         "-du [folder]", "print the disk usage of the folder's volume"},
        {"-decrypt", OptionGroup::Administration, kWhole, [](CApp&, const char* text, const char*) { return DecryptTool(text); }, "-decrypt <text>",
         "check that a password's encrypted form decrypts"},
        {"-compressfile", OptionGroup::TestsAndTools, kWhole,
         [](CApp& app, const char* file, const char* checksum) {
             return file ? CompressFileTool(file, checksum)
                         : app.GetCommandRun().PrintUsage("-compressfile <file> [-checksum|-crc]");
         },
         "-compressfile <file> [-checksum|-crc]", "compress a file in place"},
        {"-decompressfile", OptionGroup::TestsAndTools, kWhole,
         [](CApp& app, const char* file, const char*) {
             return file ? DecompressFileTool(file) : app.GetCommandRun().PrintUsage("-decompressfile <file>");
         },
         "-decompressfile <file>", "expand a compressed file in place"},
        {"-appendtocompressed", OptionGroup::TestsAndTools, kWhole,
         [](CApp& app, const char* file, const char* line) {
             return file && line ? AppendToCompressedTool(file, line)
                                 : app.GetCommandRun().PrintUsage("-appendtocompressed <file> <line>");
         },
         "-appendtocompressed <file> <line>", "append a line to a compressed file"},
        {"-iplocator", OptionGroup::TestsAndTools, kWhole,
         [](CApp& app, const char* address, const char*) {
             int outcome = IPLocatorSelfTest(kIPLocatorImportFile, kIPLocatorDataFile, address, stdout) == 0 ? 0 : -1;
             if (app.GetLog())
                 app.GetLog()->Printf(kLogService, kLogGeneral, "Self-test -iplocator %s",
                                      outcome == 0 ? "passed" : "failed");
             return outcome;
         },
         "-iplocator [address]", "self-test of the IP locator"},
        {"-generatehtmlhelp", OptionGroup::Administration, kWhole,
         [](CApp& app, const char* folder, const char*) { return generateHelp(app, "-generatehtmlhelp", folder); },
         "-generatehtmlhelp [folder]", "compile the help from the descriptor (chmcmd)"},
        {"-generatehtml", OptionGroup::Administration, kWhole,
         [](CApp& app, const char* folder, const char*) { return generateHelp(app, "-generatehtml", folder); },
         "-generatehtml", "write the help pages from the descriptor"},
        {"-appisnewer", OptionGroup::Running, VerbMatch::WholeWithCase, nullptr, "-appisnewer", "end at once"},
    };
    return kTools;
}

int CApp::CommandLine()
{
    const char* option = ArgumentAt(commandRun.GetArguments(), 1);
    if (!option)
        return ProductCommandLine();
    const char* first = ArgumentAt(commandRun.GetArguments(), 2);
    const char* second = ArgumentAt(commandRun.GetArguments(), 3);
    // The long form that other programs take.
    if (strcmp(option, "--version") == 0)
        option = "-version";
    const ToolOption* tool = FindVerb(ToolOptions(), option);
    if (tool && !OffersOptions(tool->group))
        tool = nullptr;
    if (tool && !tool->run)
        return 1;

    // -1 when the option is not one of this layer; else its outcome.
    int outcome = -1;
    int handled = 1;
    if (tool) {
        outcome = tool->run(*this, first, second);
    } else if (const SelfTestOption* test = OffersOptions(OptionGroup::TestsAndTools) ? FindVerb(kSelfTests, option)
                                                                                       : nullptr) {
        if (test->testWithArguments)
            outcome = test->testWithArguments(first, second);
        else
            outcome = test->test ? test->test() : 0;
        if ((test->test || test->testWithArguments) && GetLog())
            GetLog()->Printf(kLogService, kLogGeneral, "Self-test %s %s", test->name, outcome == 0 ? "passed" : "failed");
    } else {
        handled = 0;
    }
    if (!handled)
        handled = ProductCommandLine();
    else if (outcome != 0)
        commandRun.SetExitCode(1);
    if (!handled)
        return 0;
    if (const char* command = ValueAfterOption(commandRun.GetArguments(), "-runafter"))
        commandRun.SetRunAfterCommand(command);
    if (GetLog() && !commandRun.IsQuiet())
        GetLog()->Write(kLogService, kLogGeneral, "Command line option handled, application exited.");
    return 1;
}

void CApp::ListOptions(COptionList& out)
{
    for (const ToolOption& tool : ToolOptions())
        if (OffersOptions(tool.group))
            out.Add(tool.group, tool.usage, tool.summary);
    if (OffersOptions(OptionGroup::TestsAndTools)) {
        for (const SelfTestOption& test : kSelfTests)
            out.Add(OptionGroup::TestsAndTools, test.name,
                    test.test || test.testWithArguments ? "self-test" : "self-test (no checks here)");
    }
    ListProductOptions(out);
}
