// The option tables of the product's and the mail server's command-line
// layers, and what each option does.
#include "app/product_options.h"

#include "app/adsi_tool.h"
#include "archive/exchange/exoledb_tool.h"
#include "app/attachment_grabber.h"
#include "app/class_self_test.h"
#include "app/component_table.h"
#include "app/dns_self_tests.h"
#include "app/outbound_file.h"
#include "app/product_app.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "core/logs/message_box.h"
#include "foundation/files/folders.h"
#include "foundation/images/image.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/zip_archive.h"
#include "host/command_args.h"
#include "mailcore/antivirus/antivirus_process.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/app/smtp_tools.h"
#include "mailcore/app/spam_tools.h"
#include "mailcore/attachments/attach_reindex_tool.h"
#include "mailcore/exchange/exchange_config.h"
#include "mailcore/exchange/exchange_integration.h"
#include "mailcore/exchange/exchange_services.h"
#include "mailcore/useradmin/user_admin.h"
#include "net/dnsbl_self_test.h"
#include "users/contacts/contact_csv_format.h"
#include "users/contacts/contact_open.h"
#include "users/contacts/contact_result.h"
#include "users/contacts/contact_vcard_format.h"
#include "users/directory/adsi_result.h"
#include "users/directory/iis_admin.h"
#include "users/user_database.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace {

// Turns the first command-line argument into an action. RunOptionLayer finds the argument's row in
// one of two tables and calls the row's function. The handlers above the tables take their further
// arguments by position or by flag, call a tool, and translate its own result code into
// kOptionDone, kOptionFailed or kOptionContinue. The same tables feed the option listing and the
// check for options that let the service start, so a new row takes part in all three.
const char* OptionName(const CSZList* arguments)
{
    return ArgumentAt(arguments, 1);
}

// The IIS SMTP service instance the -smtpsvc* options work on.
constexpr long kIISSMTPInstance = 1;

// Exchange, IIS and directory (ADSI) tools have nothing to work on here.
ProductOptionResult NotOnThisPlatform(CProductApp& app, const CSZList* arguments)
{
    fprintf(stderr, "%s: not available on this platform\n", OptionName(arguments));
    app.WriteAppLog(kLogService, kLogGeneral, "Command line option is not available on this platform");
    return kOptionFailed;
}

// Folds the subsystem tools' results into two: kToolDone is success, and whatever else comes back
// counts as a failed option.
ProductOptionResult ToolOutcome(SubsystemToolResult result)
{
    return result == kToolDone ? kOptionDone : kOptionFailed;
}

// A tool of the SMTP transport or the spam blocker, through its slot.
template <SubsystemTool SMTPTransportTools::*slot>
ProductOptionResult SMTPTool(CProductApp& app, const CSZList* arguments)
{
    // The slot is a template argument, so each table row gets a function of its own with the plain
    // handler signature. The slot's content is read when the option runs, not when the table is
    // set up.
    return ToolOutcome(RunSubsystemTool(SMTPTransportToolSlots().*slot, app, arguments));
}

// Same scheme as SMTPTool, over the spam blocker's slots; the table names the slot, as in
// SpamTool<&SpamBlockerTools::listBees>.
template <SubsystemTool SpamBlockerTools::*slot>
ProductOptionResult SpamTool(CProductApp& app, const CSZList* arguments)
{
    return ToolOutcome(RunSubsystemTool(SpamBlockerToolSlots().*slot, app, arguments));
}

// Lets a handler print its usage and leave in one return statement. A wrong call counts as a
// failed option, which CProductApp turns into exit code 1.
ProductOptionResult Usage(CProductApp& app, const char* text)
{
    app.GetCommandRun().PrintUsage(text);
    return kOptionFailed;
}

ProductOptionResult TestZip(CProductApp&, const CSZList*)
{
    if (!CreateDirectoryTree("export", 0))
        return kOptionFailed;
    CZipArchive zip;
    if (zip.Open("export/test.zip", kZipCreate) != kZipOk)
        return kOptionFailed;
    CStr text;
    text.AppendSz("This is a test");
    int added = zip.AddData("Test.txt", text, nullptr, 0);
    // Close runs even when adding failed, and both results are judged together afterwards. The two
    // calls report success differently: AddData with kZipOk, Close with 1.
    int closed = zip.Close();
    return added == kZipOk && closed == 1 ? kOptionDone : kOptionFailed;
}

ProductOptionResult TestClasses(CProductApp&, const CSZList*)
{
    return TestMessageClasses(stdout) == 0 ? kOptionDone : kOptionFailed;
}

// The antivirus process's engine, with the process's log, scans the file.
ProductOptionResult AntivirusScan(CProductApp& app, const CSZList* arguments)
{
    const char* file = ArgumentAt(arguments, 2);
    if (!file)
        return Usage(app, "-avscan <file>");
    CAntivirus antivirus;
    antivirus.OpenLog();
    return antivirus.ScanFileTool(file) == kAvOk ? kOptionDone : kOptionFailed;
}

ProductOptionResult TestMXLookupErrorsOption(CProductApp&, const CSZList*)
{
    return TestMXLookupErrors(stdout) == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult TestMXLookupLogOption(CProductApp&, const CSZList*)
{
    return TestMXLookupLog(stdout) == 0 ? kOptionDone : kOptionFailed;
}

// The number of rounds may follow the option.
ProductOptionResult TestMXLookupOption(CProductApp&, const CSZList* arguments)
{
    const char* rounds = ArgumentAt(arguments, 2);
    // atoi yields 0 for text that is no number, and a count below 1 is refused. "-testmxlookup
    // abc" therefore fails instead of falling back to the 3000 default rounds, which apply only
    // when the argument is absent.
    return TestMXLookupRepeat(rounds ? atoi(rounds) : kMXLookupRounds, stdout) == 0 ? kOptionDone : kOptionFailed;
}

// Folders read when no file is named.
const char kContactCSVTestFolder[] = "h:/projects/TestData/contacts/csv";
const char kContactVCardTestFolder[] = "h:/projects/TestData/contacts/vcard";

// One file named after the option, or every file of the test folder, read
// through the format; reports how many were read.
ProductOptionResult ContactSelfTest(bool csv, const CSZList* arguments)
{
    const char* file = ArgumentAt(arguments, 2);
    if (!file) {
        // A negative result means the folder run itself failed. It is printed as 0 files but still
        // ends the option as failed, whereas a run that returns 0 is a success.
        const int32_t read = ContactSelfTestFolder(csv, csv ? kContactCSVTestFolder : kContactVCardTestFolder);
        printf("%d files read\n", read < 0 ? 0 : read);
        return read < 0 ? kOptionFailed : kOptionDone;
    }
    // The format object is needed for a named file only; the folder run above is told the format
    // by the csv flag.
    std::unique_ptr<CContactFormat> format;
    if (csv)
        format = std::make_unique<CContactCSVFormat>();
    else
        format = std::make_unique<CContactVCardFormat>();
    const int32_t result = ContactSelfTestFile(*format, file);
    // The temporary string with the error number lives until the whole printf call is finished, so
    // its c_str() is still valid when printed. Splitting the expression up would need a named
    // string.
    printf("%s: %s\n", file, result == kContactOk ? "read" : ("error " + std::to_string(result)).c_str());
    return result == kContactOk ? kOptionDone : kOptionFailed;
}

ProductOptionResult TestVCard(CProductApp&, const CSZList* arguments)
{
    return ContactSelfTest(false, arguments);
}

ProductOptionResult TestContactCSV(CProductApp&, const CSZList* arguments)
{
    return ContactSelfTest(true, arguments);
}

ProductOptionResult TestImage(CProductApp&, const CSZList*)
{
    return ImageSelfTest() == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult Outbound(CProductApp&, const CSZList* arguments)
{
    // Missing arguments are passed on as null on purpose of the callee's checks: OutboundCommand
    // answers a null command with a box and null patterns with its usage text.
    return OutboundCommand(kOutboundFile, ArgumentAt(arguments, 2), ArgumentAt(arguments, 3)) == 0 ? kOptionDone
                                                                                                   : kOptionFailed;
}

ProductOptionResult GrabAttachmentsOption(CProductApp& app, const CSZList* arguments)
{
    const char* source = ArgumentAt(arguments, 2);
    const char* target = ArgumentAt(arguments, 3);
    if (!source || !target)
        return Usage(app, "-grabattachments <source folder> <target folder>");
    return GrabAttachments(source, target) == 0 ? kOptionDone : kOptionFailed;
}

// The records of the stored attachments posted to the archive store again;
// the store is given a minute to take them.
ProductOptionResult AttachmentsReindex(CProductApp& app, const CSZList*)
{
    // The outcome carries two numbers: records, negative when the run failed, and waiting, the
    // record files still not taken when the minute is over.
    const AttachReindexOutcome outcome = ReindexAttachmentsTool(app, 60);
    if (outcome.records < 0)
        return kOptionFailed;
    printf("Reindexed %d stored attachments\n", outcome.records);
    // Leftover files make the option fail although the total has been printed already. With 120
    // records and 5 waiting, both lines appear and the result is kOptionFailed.
    if (outcome.waiting == 0)
        return kOptionDone;
    printf("%d record files were not taken by the archive store and wait in temp/attachxml/\n", outcome.waiting);
    return kOptionFailed;
}

ProductOptionResult TestURIBL(CProductApp&, const CSZList*)
{
    return TestDNSBlockLists(nullptr, nullptr) == 0 ? kOptionDone : kOptionFailed;
}

// Exchange integration in forced mode over this platform's Exchange
// access; the result text is shown in a box titled "Exchange Integration",
// after a "Done" box on success.
ProductOptionResult IntegrateForced(const ExchangeTarget& target, const std::string& ip, int32_t port,
                                    const std::string& smartHost)
{
    // A fresh integration object is made for one run, so all it needs to know has to arrive
    // through the parameters of Integrate.
    CExchangeIntegration integration(QuarnComponentFactory().NewExchangeAccess());
    std::string message;
    int result = integration.Integrate(true, target, ip, port, smartHost, message);
    if (result == kExchangeOk)
        ShowMessageBox(nullptr, kBoxInformation, nullptr, "Done", "Exchange Integration");
    ShowMessageBox(nullptr, result == kExchangeOk ? kBoxInformation : kBoxError, nullptr,
                   message.empty() ? "Failed" : message.c_str(), "Exchange Integration");
    return result == kExchangeOk ? kOptionDone : kOptionFailed;
}

// Building a std::string from a null pointer is undefined behaviour, and the argument look-ups
// return null for what was not given. Optional values therefore pass through here, and a missing
// one becomes the empty string.
std::string TextOrEmpty(const char* text)
{
    return text ? text : "";
}

ProductOptionResult ExchangeSMTPSettings(CProductApp&, const CSZList* arguments)
{
    // Arguments are positional, so the presence of number 7 proves that 2 to 6 are there too. The
    // atoi calls and string assignments below rely on this, as neither accepts null. Number 8, the
    // smart host, is optional and goes through TextOrEmpty.
    if (!ArgumentAt(arguments, 7)) {
        fprintf(stderr,
                "Usage: %s -exchangesmtpsettings <username> <password> <ExchangeInstance> <SMTPServerInstance> "
                "<IP> <Port> [<smarthost>]\n",
                ArgumentAt(arguments, 0));
        return kOptionFailed;
    }
    ExchangeTarget target;
    target.account = ArgumentAt(arguments, 2);
    target.password = ArgumentAt(arguments, 3);
    target.exchangeInstance = atoi(ArgumentAt(arguments, 4));
    target.smtpInstance = atoi(ArgumentAt(arguments, 5));
    return IntegrateForced(target, ArgumentAt(arguments, 6), atoi(ArgumentAt(arguments, 7)),
                           TextOrEmpty(ArgumentAt(arguments, 8)));
}

// Takes its values by flag, so their order is free and none is mandatory here. Missing texts
// become empty, a missing "-i" gives instance 0 and a missing "-port" gives 2500.
ProductOptionResult ExchangeIntegrate(CProductApp&, const CSZList* arguments)
{
    ExchangeTarget target;
    target.machine = TextOrEmpty(ValueAfterOption(arguments, "-m"));
    target.account = TextOrEmpty(ValueAfterOption(arguments, "-a"));
    target.password = TextOrEmpty(ValueAfterOption(arguments, "-p"));
    // The pointer is tested before atoi, which must not be given null.
    const char* instance = ValueAfterOption(arguments, "-i");
    target.exchangeInstance = instance ? atoi(instance) : 0;
    const char* port = ValueAfterOption(arguments, "-port");
    return IntegrateForced(target, TextOrEmpty(ValueAfterOption(arguments, "-ip")), port ? atoi(port) : 2500,
                           TextOrEmpty(ValueAfterOption(arguments, "-sm")));
}

ProductOptionResult ExchangeUnintegrate(CProductApp&, const CSZList* arguments)
{
    CExchangeIntegration integration(QuarnComponentFactory().NewExchangeAccess());
    // Nothing was integrated in this process, so the account, password and instance that Restore
    // works with are filled in from the command line first. The machine name is not part of them
    // here and goes in as a parameter.
    integration.stored.account = TextOrEmpty(ValueAfterOption(arguments, "-a"));
    integration.stored.password = TextOrEmpty(ValueAfterOption(arguments, "-p"));
    const char* instance = ValueAfterOption(arguments, "-i");
    integration.stored.exchangeInstance = instance ? atoi(instance) : 0;
    std::string message;
    int result = integration.Restore(true, TextOrEmpty(ValueAfterOption(arguments, "-m")), message);
    // The text goes to stderr on failure only; a successful run of this option prints nothing
    // itself.
    if (result != kExchangeOk)
        fprintf(stderr, "%s\n", message.empty() ? "Failed" : message.c_str());
    return result == kExchangeOk ? kOptionDone : kOptionFailed;
}

ProductOptionResult SMTPServiceSetPort(CProductApp& app, const CSZList* arguments)
{
    const char* port = ArgumentAt(arguments, 2);
    if (!port) {
        printf("Usage: -smtpsvcsetport <portnumber>\n");
        return kOptionFailed;
    }
    // atol also returns 0 for text that does not start with a number, so "-smtpsvcsetport abc"
    // ends in the same message as an explicit 0.
    const long portNumber = atol(port);
    if (portNumber == 0) {
        printf("Usage: -smtpsvcsetport <portnumber>\nERROR: Port should not be zero\n");
        return kOptionFailed;
    }
    CIISAdmin admin;
    admin.Load();
    CSZList previous;
    const int result =
        admin.AddSMTPLoopbackBinding(kIISSMTPInstance, "127.0.0.1:" + std::to_string(portNumber), &previous);
    // A machine without the service is told apart from a failed change: the first gets the common
    // platform message and a log entry, the second its error code.
    if (result == kADSINotPresent)
        return NotOnThisPlatform(app, arguments);
    if (result != kADSIOk) {
        printf("Set SMTP Svc bindings (Port:%ld) failed, error 0x%x\n", portNumber, result);
        return kOptionFailed;
    }
    printf("-smtpsvcsetport (Port:%ld) success\n", portNumber);
    for (int32_t i = 0; i < previous.count; i++)
        printf("\tPrevious settings: %s\n", previous.items[i]);
    return kOptionDone;
}

// -smtpsvcgetsmarthost, and -smtpsvcsetsmarthost [<smart host>] (none: no
// smart host), printing the (previous) smart host.
ProductOptionResult SMTPServiceSmartHost(CProductApp& app, const CSZList* arguments, bool set)
{
    CIISAdmin admin;
    admin.Load();
    long type = 0;
    std::string host;
    // Both calls fill the same type and host, so one piece of code below prints the current smart
    // host after a get and the previous one after a set.
    const int result = set ? admin.SetSMTPSmartHost(kIISSMTPInstance, TextOrEmpty(ArgumentAt(arguments, 2)), type,
                                                    host)
                           : admin.GetSMTPSmartHost(kIISSMTPInstance, type, host);
    if (result == kADSINotPresent)
        return NotOnThisPlatform(app, arguments);
    if (result != kADSIOk) {
        printf("%s SMTP Svc smarthost failed, error 0x%x\n", set ? "Set" : "Get", result);
        return kOptionFailed;
    }
    printf("Smarthost (type %ld): %s\n", type, host.c_str());
    return kOptionDone;
}

ProductOptionResult SMTPServiceGetSmartHost(CProductApp& app, const CSZList* arguments)
{
    return SMTPServiceSmartHost(app, arguments, false);
}

ProductOptionResult SMTPServiceSetSmartHost(CProductApp& app, const CSZList* arguments)
{
    return SMTPServiceSmartHost(app, arguments, true);
}

// -exchangestop and -exchangestart: the services are visited, and the
// option still says the machine has none to control here.
ProductOptionResult ExchangeServices(CProductApp& app, const CSZList* arguments, bool stop)
{
    ControlExchangeServices(stop);
    // This returns kOptionFailed whatever the visit to the services did, so both options end with
    // exit code 1.
    return NotOnThisPlatform(app, arguments);
}

ProductOptionResult ExchangeStop(CProductApp& app, const CSZList* arguments)
{
    return ExchangeServices(app, arguments, true);
}

ProductOptionResult ExchangeStart(CProductApp& app, const CSZList* arguments)
{
    return ExchangeServices(app, arguments, false);
}

// -testiis: the virtual directory self-test where IIS is installed.
ProductOptionResult TestIIS(CProductApp& app, const CSZList* arguments)
{
    std::string version;
    std::string message;
    // The check comes first because the self-test needs an installed IIS. The text it leaves in
    // message is not printed; the same variable is handed to the self-test, whose text is.
    if (!CheckIISAvailable(version, message))
        return NotOnThisPlatform(app, arguments);
    const int result = TestIISVirtualDirectory(message);
    printf("%s: %s (%d)\n", OptionName(arguments), message.c_str(), result);
    return result == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult SMTPSendDirs(CProductApp& app, const CSZList* arguments)
{
    // Without further arguments the option is passed on instead of refused: kOptionContinue from
    // the last layer makes ProductCommandLine return 0, and the start goes on. With arguments but
    // no "-server" the usage is shown.
    if (!ArgumentAt(arguments, 2))
        return kOptionContinue;
    if (!ValueAfterOption(arguments, "-server"))
        return Usage(app, "-smtpsenddirs -server <host> [-port <port>] [-dir <folder>] [-domain <domain>] "
                          "[-delay <ms>] [-sockets <count>]");
    return SMTPTool<&SMTPTransportTools::loadTester>(app, arguments);
}

// The first argument from index 2 on that is no flag ("-clear", "-dir" and
// the folder after it); null when there is none.
const char* FileArgument(const CSZList* arguments)
{
    // "-importusers -clear users.csv" skips index 2 and returns index 3. With "-importusers -dir
    // export", index 2 is the flag, the extra step passes over the folder, and the look-up at
    // index 4 ends the loop with null. Any other word is taken as the file name, so a new flag for
    // the callers has to be skipped here as well.
    for (int32_t index = 2; const char* argument = ArgumentAt(arguments, index); ++index) {
        if (strcmp(argument, "-dir") == 0)
            ++index;
        else if (strcmp(argument, "-clear") != 0)
            return argument;
    }
    return nullptr;
}

// Runs work on the application's user administration with the user
// database open, prints the error text on failure (and the result text on
// success when report is set) and closes the database.
template <class Work>
ProductOptionResult WithUserDatabase(CProductApp& app, Work&& work, bool report = false)
{
    // The database is opened before the user administration is handed to work and closed after it,
    // whether work succeeded or not. Work returns 0 for success and must not keep its two
    // references for later use.
    app.CreateUserDB();
    std::string message;
    int result = work(app.GetUserAdmin(), message);
    // A failure is printed even without a text of its own, as "Failed"; a success stays silent
    // unless report is set and there is something to say.
    if (result != 0)
        printf("%s\n", message.empty() ? "Failed" : message.c_str());
    else if (report && !message.empty())
        printf("%s\n", message.c_str());
    app.CloseUserDB();
    return result == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult ExportUsers(CProductApp& app, const CSZList* arguments)
{
    const char* folder = ValueAfterOption(arguments, "-dir");
    const char* file = FileArgument(arguments);
    // One of the two sources of a target is enough. If both a folder and a file are given, the
    // folder wins in the lambda below.
    if (!folder && !file)
        return Usage(app, "-exportusers <csvfile>");
    // Capturing by reference is fine because WithUserDatabase calls the lambda before it returns,
    // while folder and file are still in scope.
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return folder ? users.ExportUserFiles(folder, &message) : users.ExportUsersCSV(file, &message);
    });
}

ProductOptionResult ImportUsers(CProductApp& app, const CSZList* arguments)
{
    const char* folder = ValueAfterOption(arguments, "-dir");
    const char* file = FileArgument(arguments);
    // Past this check at least one of folder and file is set. The code below depends on it:
    // wherever folder is null, file is used without another test.
    if (!folder && !file)
        return Usage(app, "-importusers <csvfile>");
    // Clearing happens before WithUserDatabase opens the database, so the folder is not removed
    // while the database in it is in use.
    if (HasOption(arguments, "-clear")) {
        // The stored users go only for a source that is there to replace them.
        std::error_code error;
        // The overloads with an error_code do not throw: a path that is missing or cannot be
        // examined simply counts as not present, and the stored users stay. A folder given as the
        // file, or a file given as the folder, is turned down too.
        const bool present =
            folder ? std::filesystem::is_directory(folder, error) : std::filesystem::is_regular_file(file, error);
        if (!present) {
            printf("%s not found: the stored users are kept\n", folder ? folder : file);
            return kOptionFailed;
        }
        std::filesystem::remove_all("data/users", error);
    }
    // The counts, and the entries refused with their reasons.
    const UserImportOptions options;
    // The final true asks for the result text on success as well, which the exports leave out.
    return WithUserDatabase(
        app,
        [&](CUserAdmin& users, std::string& message) {
            return folder ? users.ImportUserFiles(folder, options, &message)
                          : users.ImportUsersCSVFile(file, options, &message);
        },
        true);
}

ProductOptionResult ExportWhitelists(CProductApp& app, const CSZList* arguments)
{
    const char* file = FileArgument(arguments);
    if (!file)
        return Usage(app, "-exportuserwhitelists <csvfile>");
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return users.ExportUserWhitelists(file, &message);
    });
}

ProductOptionResult ImportWhitelists(CProductApp& app, const CSZList* arguments)
{
    const char* file = FileArgument(arguments);
    if (!file)
        return Usage(app, "-importuserwhitelists <csvfile>");
    // Unlike in ImportUsers, "-clear" deletes nothing here. It travels as a flag to the import,
    // which gets it together with the file.
    const bool replace = HasOption(arguments, "-clear");
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return users.ImportUserWhitelistsFile(file, replace, &message);
    });
}

ProductOptionResult UsersVacuum(CProductApp& app, const CSZList*)
{
    app.CreateUserDB();
    // Works on the database itself and not on the user administration, so it opens and closes
    // without WithUserDatabase. If no database came up, the -1 makes the option fail instead of
    // calling through null.
    int result = app.GetUserDB() ? app.GetUserDB()->Vacuum() : -1;
    app.CloseUserDB();
    return result == 0 ? kOptionDone : kOptionFailed;
}

// Whether the registry says Exchange is installed, in a message box.
ProductOptionResult ExchangePresent(CProductApp&, const CSZList*)
{
    // Version numbers count from 1, so 3 picks kReleases[2], "2007". The range test below protects
    // the array index, and a number outside 1 to 4 is shown as "unknown".
    static const char* const kReleases[] = {"2000", "2003", "2007", "2010"};
    int32_t version = 0;
    std::string trace;
    if (GetExchangeVersion(&version, &trace)) {
        const std::string text = std::string("Exchange ") +
                                 (version >= 1 && version <= 4 ? kReleases[version - 1] : "unknown") +
                                 " registry entries present";
        ShowMessageBox(nullptr, kBoxInformation, nullptr, text.c_str(), nullptr);
        return kOptionDone;
    }
    // The trace gathered during the look-up is shown only in this case, below the headline.
    ShowMessageBox(nullptr, kBoxInformation, nullptr, ("Exchange registry entries not present:\n" + trace).c_str(),
                   nullptr);
    return kOptionFailed;
}

// The Exchange store access test with "-a" (user), "-p" (password) and
// "-e" (mailbox address).
ProductOptionResult ExOLEDBOption(CProductApp&, const CSZList* arguments)
{
    // Flags that were not given arrive as empty strings; the test itself decides what to make of
    // them.
    return TestExOLEDB(TextOrEmpty(ValueAfterOption(arguments, "-a")), TextOrEmpty(ValueAfterOption(arguments, "-p")),
                       TextOrEmpty(ValueAfterOption(arguments, "-e"))) == 0
               ? kOptionDone
               : kOptionFailed;
}

// Besides being a handler, this function is a marker: IsProductStartOption compares a row's
// function with it. A handler that returns kOptionContinue only in some cases, such as
// SMTPSendDirs, is not recognised that way.
ProductOptionResult Continue(CProductApp&, const CSZList*)
{
    return kOptionContinue;
}

constexpr VerbMatch kWhole = VerbMatch::Whole;
// Prefix rows accept an argument that merely begins with the name, as "-exchangeregisterbindings:"
// does with text after its colon. As rows are tested in order, a longer option sharing such a
// beginning has to stand before the prefix row.
constexpr VerbMatch kPrefix = VerbMatch::Prefix;

// The product layer's options, in the order they are tested. Journaling's
// self-test belongs to the mail server layer.
const ProductOption kProductOptions[] = {
    {"-exoledb", OptionGroup::WindowsOnly, kWhole, ExOLEDBOption, "Exchange store access test (no Exchange store here)"},
    {"-testants", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testjournaling", OptionGroup::TestsAndTools, kWhole, Continue, "run the service with the journaling test"},
    {"-testzip", OptionGroup::TestsAndTools, kWhole, TestZip, "self-test of the zip archives"},
    {"-testclasses", OptionGroup::TestsAndTools, kWhole, TestClasses, "self-test of the classes"},
};

// The mail server layer's options, in the order they are tested.
const ProductOption kMailServerOptions[] = {
    {"-attachmentsreindex", OptionGroup::Archive, kWhole, AttachmentsReindex, "post every stored attachment to the archive index again"},
    {"-avscan", OptionGroup::TestsAndTools, kWhole, AntivirusScan, "scan files with the antivirus engine"},
    {"-dnsblupdate", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::sampleDownload>, "download the DNS block-list samples"},
    {"-outbound", OptionGroup::Administration, kWhole, Outbound, "list or change the outbound recipients"},
    {"-grabattachments", OptionGroup::TestsAndTools, kWhole, GrabAttachmentsOption, "save the attachments of message files"},
    {"-testdkim", OptionGroup::TestsAndTools, kWhole, SMTPTool<&SMTPTransportTools::verifyDKIM>, "verify the DKIM signatures of a folder's messages"},
    {"-testuribl", OptionGroup::TestsAndTools, kWhole, TestURIBL, "self-test of the URI block lists"},
    {"-exchangesmtpsettings", OptionGroup::WindowsOnly, kPrefix, ExchangeSMTPSettings, "Exchange SMTP settings"},
    {"-smtpsvcgetsmarthost", OptionGroup::WindowsOnly, kPrefix, SMTPServiceGetSmartHost, "IIS SMTP smart host"},
    {"-smtpsvcsetsmarthost", OptionGroup::WindowsOnly, kPrefix, SMTPServiceSetSmartHost, "set the IIS SMTP smart host"},
    {"-smtpsenddirs", OptionGroup::TestsAndTools, kPrefix, SMTPSendDirs, "send the message files of folders over SMTP"},
    {"-smtpsvcsetport", OptionGroup::WindowsOnly, kPrefix, SMTPServiceSetPort, "IIS SMTP port"},
    {"-exchangeregisterbindings:", OptionGroup::WindowsOnly, kPrefix, nullptr, "Exchange bindings (no action here)"},
    {"-exchangestop", OptionGroup::WindowsOnly, kWhole, ExchangeStop, "stop the IIS and Exchange services"},
    {"-exchangestart", OptionGroup::WindowsOnly, kWhole, ExchangeStart, "start the IIS and Exchange services"},
    {"-exchangeintegrate", OptionGroup::WindowsOnly, kWhole, ExchangeIntegrate, "integrate with Exchange"},
    {"-exchangeunintegrate", OptionGroup::WindowsOnly, kWhole, ExchangeUnintegrate, "undo the Exchange integration"},
    {"-exportusers", OptionGroup::Administration, kWhole, ExportUsers, "export the users to a file"},
    {"-usersexport", OptionGroup::Administration, kWhole, ExportUsers, "export the users to a file"},
    {"-importusers", OptionGroup::Administration, kWhole, ImportUsers, "import users from a file"},
    {"-usersimport", OptionGroup::Administration, kWhole, ImportUsers, "import users from a file"},
    {"-exportuserwhitelists", OptionGroup::Administration, kWhole, ExportWhitelists, "export the users' allowed senders"},
    {"-userwhitelistsexport", OptionGroup::Administration, kWhole, ExportWhitelists, "export the users' allowed senders"},
    {"-importuserwhitelists", OptionGroup::Administration, kWhole, ImportWhitelists, "import the users' allowed senders"},
    {"-userwhitelistsimport", OptionGroup::Administration, kWhole, ImportWhitelists, "import the users' allowed senders"},
    {"-usersvacuum", OptionGroup::Administration, kWhole, UsersVacuum, "compact the user database"},
    {"-adsi", OptionGroup::WindowsOnly, kWhole, AdsiTool, "directory and Exchange inspection tools"},
    {"-exchangepresent", OptionGroup::WindowsOnly, kWhole, ExchangePresent, "whether Exchange is present"},
    {"-greylist", OptionGroup::Administration, kWhole, SMTPTool<&SMTPTransportTools::greylist>, "greylist tool"},
    {"-testmxlookuperrors", OptionGroup::TestsAndTools, kWhole, TestMXLookupErrorsOption, "self-test of MX lookup errors"},
    {"-testmxlookuplog", OptionGroup::TestsAndTools, kWhole, TestMXLookupLogOption, "self-test of MX lookups with a log"},
    {"-testmxlookup", OptionGroup::TestsAndTools, kWhole, TestMXLookupOption, "self-test of MX lookups"},
    // Self-tests of other subsystems.
    {"-testvcard", OptionGroup::TestsAndTools, kWhole, TestVCard, "self-test of vCards"},
    {"-testcontactcsv", OptionGroup::TestsAndTools, kWhole, TestContactCSV, "self-test of contact CSV files"},
    {"-testemailsecure", OptionGroup::TestsAndTools, kWhole, SMTPTool<&SMTPTransportTools::signDKIM>, "sign a message with DKIM"},
    {"-testiis", OptionGroup::WindowsOnly, kWhole, TestIIS, "IIS virtual directory test"},
    {"-testimage", OptionGroup::TestsAndTools, kWhole, TestImage, "self-test of the image routines"},
    {"-testspamurldownload", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::urlDownload>, "spam URL download test"},
    {"-honeypotlistglobalbees", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::listGlobalBees>, "list the honeypot's global bees"},
    {"-honeypotthreshglobalbees", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::threshGlobalBees>, "threshold of the honeypot's global bees"},
    {"-honeypotlistbees", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::listBees>, "list the honeypot's bees"},
    {"-testspamshapetext", OptionGroup::TestsAndTools, kWhole, SpamTool<&SpamBlockerTools::shapeText>, "spam text shape test"},
    // Self-tests without a body: they only end the process.
    {"-testrar", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testemail", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testattachimage", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testhoneypot", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testgreylist", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testspf", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testtnef", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testdataindex", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testftp", OptionGroup::TestsAndTools, kWhole, nullptr, "self-test (no checks here)"},
    {"-testuserstoredb", OptionGroup::TestsAndTools, kWhole, Continue, "run the service with the user store test"},
};

}  // namespace

void ListProductOptionLines(COptionList& out)
{
    // The arrays differ in length and so in type; wrapping both as spans gives the braced list a
    // single element type. Product rows are listed first, in table order.
    for (const auto& table : {std::span<const ProductOption>(kProductOptions),
                              std::span<const ProductOption>(kMailServerOptions)}) {
        for (const ProductOption& option : table)
            out.Add(option.group, option.name, option.summary);
    }
}

// True for options that are accepted but leave the start running: "-testuserstoredb" qualifies,
// "-testzip" does not. Both layers are searched, and a null or unknown argument yields false.
bool IsProductStartOption(const char* argument)
{
    for (OptionLayer layer : {OptionLayer::Product, OptionLayer::MailServer}) {
        const ProductOption* option = FindProductOption(layer, argument);
        // The function pointer is compared, not called, so asking the question never runs an
        // option.
        if (option && option->run == Continue)
            return true;
    }
    return false;
}

// The result points into one of the constant tables, so it stays valid for the whole run and must
// not be freed. Null means no argument or no matching row.
const ProductOption* FindProductOption(OptionLayer layer, const char* argument)
{
    if (!argument)
        return nullptr;
    const std::span<const ProductOption> options = layer == OptionLayer::Product
                                                       ? std::span<const ProductOption>(kProductOptions)
                                                       : std::span<const ProductOption>(kMailServerOptions);
    return FindVerb(options, argument);
}

ProductOptionResult RunOptionLayer(OptionLayer layer, CProductApp& app)
{
    // Index 0 is the program name, index 1 the option. A start without arguments finds no row and
    // continues, just like an option this layer does not know, which gives the next layer its
    // turn.
    const ProductOption* option = FindProductOption(layer, ArgumentAt(app.GetCommandRun().GetArguments(), 1));
    if (!option)
        return kOptionContinue;
    // A row without a function is known but has nothing to do: "-testrar" ends here with
    // kOptionDone and exit code unchanged. "-testjournaling" instead runs Continue in the product
    // layer, finds no row in the mail server layer, and so lets the service start.
    return option->run ? option->run(app, app.GetCommandRun().GetArguments()) : kOptionDone;
}
