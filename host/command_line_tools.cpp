// The tools layer of the command line: maintenance tools and self-tests
// that need nothing of a running service. The product's options follow.
#include "host/app.h"

#include "foundation/files/folders.h"
#include "foundation/containers/named_list.h"
#include "foundation/text/substring_set_self_test.h"
#include "foundation/text/sz_buf_self_test.h"
#include "foundation/containers/sz_list.h"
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

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    return failed ? -1 : 0;
}

// The SQL layer's self-test on a scratch file in the temp folder.
int RunSqlTest()
{
    if (!CreateDirectoryTree("temp", 0))
        return -1;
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
        return -1;
    CRSACipher cipher;
    char* plain = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t result = cipher.Decrypt(static_cast<int32_t>(strlen(text)), text, &capacity, &length, &plain);
    if (plain) {
        explicit_bzero(plain, static_cast<size_t>(length));
        free(plain);
    }
    return result == 0 ? 0 : -1;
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

int CApp::CommandLine()
{
    const char* option = ArgumentAt(arguments.get(), 1);
    if (!option)
        return ProductCommandLine();
    const char* first = ArgumentAt(arguments.get(), 2);
    const char* second = ArgumentAt(arguments.get(), 3);
    if (strcmp(option, "-appisnewer") == 0)
        return 1;

    // -1 when the option is not one of this layer; else its outcome.
    int outcome = -1;
    int handled = 1;
    if (strcasecmp(option, "-version") == 0) {
        CStr line;
        line.Format("%s %s %s.%s", GetMakerName(), GetProductName(), GetVersion(), GetBuild());
        printf("%s\n", line.data);
        fflush(stdout);
        // Asking the version leaves nothing behind, not even a log.
        quietOption = 1;
        outcome = 0;
    } else if (strcasecmp(option, "-generatehtmlhelp") == 0 || strcasecmp(option, "-generatehtml") == 0) {
        bool compiled = strcasecmp(option, "-generatehtmlhelp") == 0;
        if (GetLog())
            GetLog()->Printf(kLogService, kLogGeneral, "Command line option '%s' executed", option);
        if (compiled)
            BuildComponents();
        CHelpProduct product;
        product.shortName = HelpShortName(GetServiceName());
        product.title = GetProductName();
        product.homeLink = GetMakerAddress();
        product.makerName = GetMakerName();
        if (!LoadConfiguration(GetServiceName()) || !GetDescriptorRoot())
            outcome = -1;
        else if (compiled)
            outcome = GenerateHtmlHelp(GetDescriptorRoot(), product, 1, first) ? 0 : -1;
        else
            outcome = GenerateHtmlPages(GetDescriptorRoot(), product);
    } else if (strcasecmp(option, "-du") == 0) {
        std::string text;
        outcome = DiskUsageText(first ? first : ".", text);
        if (outcome == 0)
            ShowMessageBox(nullptr, kBoxInformation, "Command Line", text.c_str(), nullptr);
    } else if (strcasecmp(option, "-iplocator") == 0) {
        outcome = IPLocatorSelfTest(kIPLocatorImportFile, kIPLocatorDataFile, first, stdout) == 0 ? 0 : -1;
        if (GetLog())
            GetLog()->Printf(kLogService, kLogGeneral, "Self-test -iplocator %s", outcome == 0 ? "passed" : "failed");
    } else if (strcasecmp(option, "-decrypt") == 0) {
        outcome = DecryptTool(first);
    } else if (strcasecmp(option, "-appendtocompressed") == 0) {
        outcome = first && second ? AppendToCompressedTool(first, second) : PrintUsage("-appendtocompressed <file> <line>");
    } else if (strcasecmp(option, "-compressfile") == 0) {
        outcome = first ? CompressFileTool(first, second) : PrintUsage("-compressfile <file> [-checksum|-crc]");
    } else if (strcasecmp(option, "-decompressfile") == 0) {
        outcome = first ? DecompressFileTool(first) : PrintUsage("-decompressfile <file>");
    } else {
        handled = 0;
        for (const SelfTestOption& test : kSelfTests) {
            if (strcasecmp(option, test.name) != 0)
                continue;
            handled = 1;
            if (test.testWithArguments)
                outcome = test.testWithArguments(first, second);
            else
                outcome = test.test ? test.test() : 0;
            if ((test.test || test.testWithArguments) && GetLog())
                GetLog()->Printf(kLogService, kLogGeneral, "Self-test %s %s", test.name,
                                 outcome == 0 ? "passed" : "failed");
            break;
        }
    }
    if (!handled)
        handled = ProductCommandLine();
    else if (outcome != 0)
        SetExitCode(1);
    if (!handled)
        return 0;
    if (const char* command = ValueAfterOption(arguments.get(), "-runafter"))
        SetRunAfterCommand(command);
    if (GetLog() && !quietOption)
        GetLog()->Write(kLogService, kLogGeneral, "Command line option handled, application exited.");
    return 1;
}

void CApp::ListOptions(CStr& out)
{
    static const char* const kTools[][2] = {
        {"-version", "print the program's name and version"},
        {"-du [folder]", "print the disk usage of the folder's volume"},
        {"-decrypt <text>", "check that a password's encrypted form decrypts"},
        {"-compressfile <file> [-checksum|-crc]", "compress a file in place"},
        {"-decompressfile <file>", "expand a compressed file in place"},
        {"-appendtocompressed <file> <line>", "append a line to a compressed file"},
        {"-iplocator [address]", "self-test of the IP locator"},
        {"-generatehtmlhelp [folder]", "compile the help from the descriptor (chmcmd)"},
        {"-generatehtml", "write the help pages from the descriptor"},
        {"-appisnewer", "end at once"},
    };
    for (const auto& tool : kTools)
        AppendOptionLine(out, tool[0], tool[1]);
    for (const SelfTestOption& test : kSelfTests)
        AppendOptionLine(out, test.name, test.test || test.testWithArguments ? "self-test" : "self-test (no checks here)");
    ListProductOptions(out);
}

int CApp::PrintUsage(const char* text)
{
    fprintf(stderr, "Usage: %s\n", text);
    quietOption = 1;
    return -1;
}
