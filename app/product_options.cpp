// The option table of the product and mail-server command line, and the
// product application's command-line step that runs it.
#include "app/product_options.h"

#include "app/attachment_grabber.h"
#include "app/outbound_file.h"
#include "app/quarn_app.h"
#include "core/log.h"
#include "core/message_box.h"
#include "foundation/folders.h"
#include "foundation/zip_archive.h"
#include "host/command_args.h"
#include "mailcore/exchange/exchange_integration.h"
#include "mailcore/exchange/exchange_unavailable.h"
#include "mailcore/useradmin/user_admin.h"
#include "net/dnsbl_self_test.h"
#include "users/user_database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>

namespace {

const char* OptionName(const CSZList* arguments)
{
    return ArgumentAt(arguments, 1);
}

// Exchange, IIS and directory (ADSI) tools have nothing to work on here.
ProductOptionResult NotOnThisPlatform(CQuarnApp& app, const CSZList* arguments)
{
    fprintf(stderr, "%s: not available on this platform\n", OptionName(arguments));
    app.WriteAppLog(kLogService, kLogGeneral, "Command line option is not available on this platform");
    return kOptionFailed;
}

// Options whose subsystem this build does not have yet.
ProductOptionResult NotInThisBuild(CQuarnApp& app, const CSZList* arguments)
{
    fprintf(stderr, "%s: not available in this build\n", OptionName(arguments));
    app.WriteAppLog(kLogService, kLogGeneral, "Command line option is not available in this build");
    return kOptionFailed;
}

ProductOptionResult Usage(CQuarnApp& app, const char* text)
{
    app.PrintUsage(text);
    return kOptionFailed;
}

ProductOptionResult TestZip(CQuarnApp&, const CSZList*)
{
    if (!CreateDirectoryTree("export", 0))
        return kOptionFailed;
    CZipArchive zip;
    if (zip.Open("export/test.zip", kZipCreate) != kZipOk)
        return kOptionFailed;
    CStr text;
    text.AppendSz("This is a test");
    int added = zip.AddData("Test.txt", text, nullptr, 0);
    int closed = zip.Close();
    return added == kZipOk && closed == 1 ? kOptionDone : kOptionFailed;
}

ProductOptionResult Outbound(CQuarnApp&, const CSZList* arguments)
{
    return OutboundCommand(kOutboundFile, ArgumentAt(arguments, 2), ArgumentAt(arguments, 3)) == 0 ? kOptionDone
                                                                                                   : kOptionFailed;
}

ProductOptionResult GrabAttachmentsOption(CQuarnApp& app, const CSZList* arguments)
{
    const char* source = ArgumentAt(arguments, 2);
    const char* target = ArgumentAt(arguments, 3);
    if (!source || !target)
        return Usage(app, "-grabattachments <source folder> <target folder>");
    return GrabAttachments(source, target) == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult TestURIBL(CQuarnApp&, const CSZList*)
{
    return TestDNSBlockLists(nullptr, nullptr) == 0 ? kOptionDone : kOptionFailed;
}

// Exchange integration in forced mode over this platform's Exchange
// access; the result text is shown in a box titled "Exchange Integration",
// after a "Done" box on success.
ProductOptionResult IntegrateForced(const ExchangeTarget& target, const std::string& ip, int32_t port,
                                    const std::string& smartHost)
{
    CExchangeIntegration integration(std::make_unique<CUnavailableExchangeAccess>());
    std::string message;
    int result = integration.Integrate(true, target, ip, port, smartHost, message);
    if (result == kExchangeOk)
        ShowMessageBox(nullptr, kBoxInformation, nullptr, "Done", "Exchange Integration");
    ShowMessageBox(nullptr, result == kExchangeOk ? kBoxInformation : kBoxError, nullptr,
                   message.empty() ? "Failed" : message.c_str(), "Exchange Integration");
    return result == kExchangeOk ? kOptionDone : kOptionFailed;
}

std::string TextOrEmpty(const char* text)
{
    return text ? text : "";
}

ProductOptionResult ExchangeSMTPSettings(CQuarnApp&, const CSZList* arguments)
{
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

ProductOptionResult ExchangeIntegrate(CQuarnApp&, const CSZList* arguments)
{
    ExchangeTarget target;
    target.machine = TextOrEmpty(ValueAfterOption(arguments, "-m"));
    target.account = TextOrEmpty(ValueAfterOption(arguments, "-a"));
    target.password = TextOrEmpty(ValueAfterOption(arguments, "-p"));
    const char* instance = ValueAfterOption(arguments, "-i");
    target.exchangeInstance = instance ? atoi(instance) : 0;
    const char* port = ValueAfterOption(arguments, "-port");
    return IntegrateForced(target, TextOrEmpty(ValueAfterOption(arguments, "-ip")), port ? atoi(port) : 2500,
                           TextOrEmpty(ValueAfterOption(arguments, "-sm")));
}

ProductOptionResult ExchangeUnintegrate(CQuarnApp&, const CSZList* arguments)
{
    CExchangeIntegration integration(std::make_unique<CUnavailableExchangeAccess>());
    integration.stored.account = TextOrEmpty(ValueAfterOption(arguments, "-a"));
    integration.stored.password = TextOrEmpty(ValueAfterOption(arguments, "-p"));
    const char* instance = ValueAfterOption(arguments, "-i");
    integration.stored.exchangeInstance = instance ? atoi(instance) : 0;
    std::string message;
    int result = integration.Restore(true, TextOrEmpty(ValueAfterOption(arguments, "-m")), message);
    if (result != kExchangeOk)
        fprintf(stderr, "%s\n", message.empty() ? "Failed" : message.c_str());
    return result == kExchangeOk ? kOptionDone : kOptionFailed;
}

ProductOptionResult SMTPServiceSetPort(CQuarnApp& app, const CSZList* arguments)
{
    const char* port = ArgumentAt(arguments, 2);
    if (!port) {
        printf("Usage: -smtpsvcsetport <portnumber>\n");
        return kOptionFailed;
    }
    if (atol(port) == 0) {
        printf("Usage: -smtpsvcsetport <portnumber>\nERROR: Port should not be zero\n");
        return kOptionFailed;
    }
    return NotOnThisPlatform(app, arguments);
}

ProductOptionResult SMTPSendDirs(CQuarnApp& app, const CSZList* arguments)
{
    if (!ArgumentAt(arguments, 2))
        return kOptionContinue;
    if (!ValueAfterOption(arguments, "-server"))
        return Usage(app, "-smtpsenddirs -server <host> [-port <port>] [-dir <folder>] [-domain <domain>] "
                          "[-delay <ms>] [-sockets <count>]");
    return NotInThisBuild(app, arguments);
}

// The first argument from index 2 on that is no flag ("-clear", "-dir" and
// the folder after it); null when there is none.
const char* FileArgument(const CSZList* arguments)
{
    for (int32_t index = 2; const char* argument = ArgumentAt(arguments, index); ++index) {
        if (strcmp(argument, "-dir") == 0)
            ++index;
        else if (strcmp(argument, "-clear") != 0)
            return argument;
    }
    return nullptr;
}

// Runs work on the application's user administration with the user
// database open, prints the error text on failure and closes the database.
template <class Work>
ProductOptionResult WithUserDatabase(CQuarnApp& app, Work&& work)
{
    app.CreateUserDB();
    std::string message;
    int result = work(app.GetUserAdmin(), message);
    if (result != 0)
        printf("%s\n", message.empty() ? "Failed" : message.c_str());
    app.CloseUserDB();
    return result == 0 ? kOptionDone : kOptionFailed;
}

ProductOptionResult ExportUsers(CQuarnApp& app, const CSZList* arguments)
{
    const char* folder = ValueAfterOption(arguments, "-dir");
    const char* file = FileArgument(arguments);
    if (!folder && !file)
        return Usage(app, "-exportusers <csvfile>");
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return folder ? users.ExportUserFiles(folder, &message) : users.ExportUsersCSV(file, &message);
    });
}

ProductOptionResult ImportUsers(CQuarnApp& app, const CSZList* arguments)
{
    const char* folder = ValueAfterOption(arguments, "-dir");
    const char* file = FileArgument(arguments);
    if (!folder && !file)
        return Usage(app, "-importusers <csvfile>");
    if (HasOption(arguments, "-clear")) {
        std::error_code error;
        std::filesystem::remove_all("data/users", error);
    }
    const UserImportOptions options;
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return folder ? users.ImportUserFiles(folder, options, &message)
                      : users.ImportUsersCSVFile(file, options, &message);
    });
}

ProductOptionResult ExportWhitelists(CQuarnApp& app, const CSZList* arguments)
{
    const char* file = FileArgument(arguments);
    if (!file)
        return Usage(app, "-exportuserwhitelists <csvfile>");
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return users.ExportUserWhitelists(file, &message);
    });
}

ProductOptionResult ImportWhitelists(CQuarnApp& app, const CSZList* arguments)
{
    const char* file = FileArgument(arguments);
    if (!file)
        return Usage(app, "-importuserwhitelists <csvfile>");
    const bool replace = HasOption(arguments, "-clear");
    return WithUserDatabase(app, [&](CUserAdmin& users, std::string& message) {
        return users.ImportUserWhitelistsFile(file, replace, &message);
    });
}

ProductOptionResult UsersVacuum(CQuarnApp& app, const CSZList*)
{
    app.CreateUserDB();
    int result = app.GetUserDB() ? app.GetUserDB()->Vacuum() : -1;
    app.CloseUserDB();
    return result == 0 ? kOptionDone : kOptionFailed;
}

const char kAdsiUsage[] =
    "\n-adsi <command>\n"
    "-adsi listusers -d <domain> -m <machine> -a <admin> -p <password> -f <filter> \n"
    "-adsi exchangeinfo -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> \n"
    "-adsi exchangeset -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> -sm <smarthost> "
    "-b <bindings> -j <journalaccount>\n"
    "-adsi pickobject\n";

// The arguments after the program's name, joined by blanks, with the value
// of "-p" (a password) masked.
std::string LoggedCommandLine(const CSZList* arguments)
{
    std::string line;
    bool password = false;
    for (int32_t index = 1; const char* argument = ArgumentAt(arguments, index); ++index) {
        if (!line.empty())
            line += ' ';
        line += password ? "****" : argument;
        password = strcmp(argument, "-p") == 0;
    }
    return line;
}

// The directory and Exchange inspection tool: its results go to the log
// "adsi" at level Debug. Directory access is not available here.
ProductOptionResult Adsi(CQuarnApp&, const CSZList* arguments)
{
    CLog log("adsi", 0, 1, 1);
    log.SetLevel(kLogDebug);
    log.Printf(kLogService, kLogDebug, "Command Line: %s", LoggedCommandLine(arguments).c_str());
    const char* command = ArgumentAt(arguments, 2);
    for (const char* known : {"listusers", "exchangeinfo", "exchangeset", "pickobject"}) {
        if (command && strcmp(command, known) == 0) {
            log.Printf(kLogService, kLogDebug, "%s: directory access is not available on this platform", command);
            fprintf(stderr, "-adsi %s: not available on this platform\n", command);
            return kOptionFailed;
        }
    }
    log.Printf(kLogService, kLogDebug, "Usage: %s", kAdsiUsage);
    fprintf(stderr, "Usage: %s", kAdsiUsage);
    return kOptionFailed;
}

ProductOptionResult ExchangePresent(CQuarnApp&, const CSZList*)
{
    ShowMessageBox(nullptr, kBoxInformation, nullptr,
                   "Exchange registry entries not present:\nnot available on this platform", nullptr);
    return kOptionFailed;
}

ProductOptionResult Continue(CQuarnApp&, const CSZList*)
{
    return kOptionContinue;
}

constexpr OptionMatch kWhole = OptionMatch::Whole;
constexpr OptionMatch kPrefix = OptionMatch::Prefix;

// Product options first, then the mail server's, in the order they are
// tested.
const ProductOption kOptions[] = {
    {"-exoledb", kWhole, NotOnThisPlatform},
    {"-testants", kWhole, nullptr},
    {"-testzip", kWhole, TestZip},
    {"-testclasses", kWhole, NotInThisBuild},
    {"-attachmentsreindex", kWhole, NotInThisBuild},
    {"-avscan", kWhole, NotInThisBuild},
    {"-dnsblupdate", kWhole, NotInThisBuild},
    {"-outbound", kWhole, Outbound},
    {"-grabattachments", kWhole, GrabAttachmentsOption},
    {"-testdkim", kWhole, NotInThisBuild},
    {"-testuribl", kWhole, TestURIBL},
    {"-exchangesmtpsettings", kPrefix, ExchangeSMTPSettings},
    {"-smtpsvcgetsmarthost", kPrefix, NotOnThisPlatform},
    {"-smtpsvcsetsmarthost", kPrefix, NotOnThisPlatform},
    {"-smtpsenddirs", kPrefix, SMTPSendDirs},
    {"-smtpsvcsetport", kPrefix, SMTPServiceSetPort},
    {"-exchangeregisterbindings:", kPrefix, nullptr},
    {"-exchangestop", kWhole, NotOnThisPlatform},
    {"-exchangestart", kWhole, NotOnThisPlatform},
    {"-exchangeintegrate", kWhole, ExchangeIntegrate},
    {"-exchangeunintegrate", kWhole, ExchangeUnintegrate},
    {"-exportusers", kWhole, ExportUsers},
    {"-usersexport", kWhole, ExportUsers},
    {"-importusers", kWhole, ImportUsers},
    {"-usersimport", kWhole, ImportUsers},
    {"-exportuserwhitelists", kWhole, ExportWhitelists},
    {"-userwhitelistsexport", kWhole, ExportWhitelists},
    {"-importuserwhitelists", kWhole, ImportWhitelists},
    {"-userwhitelistsimport", kWhole, ImportWhitelists},
    {"-usersvacuum", kWhole, UsersVacuum},
    {"-adsi", kWhole, Adsi},
    {"-exchangepresent", kWhole, ExchangePresent},
    {"-greylist", kWhole, NotInThisBuild},
    {"-testmxlookuperrors", kWhole, NotInThisBuild},
    {"-testmxlookuplog", kWhole, NotInThisBuild},
    {"-testmxlookup", kWhole, NotInThisBuild},
    // Self-tests of other subsystems.
    {"-testvcard", kWhole, NotInThisBuild},
    {"-testcontactcsv", kWhole, NotInThisBuild},
    {"-testemailsecure", kWhole, NotInThisBuild},
    {"-testiis", kWhole, NotOnThisPlatform},
    {"-testimage", kWhole, NotInThisBuild},
    {"-testspamurldownload", kWhole, NotInThisBuild},
    {"-honeypotlistglobalbees", kWhole, NotInThisBuild},
    {"-honeypotthreshglobalbees", kWhole, NotInThisBuild},
    {"-honeypotlistbees", kWhole, NotInThisBuild},
    {"-testspamshapetext", kWhole, NotInThisBuild},
    // Self-tests without a body: they only end the process.
    {"-testrar", kWhole, nullptr},
    {"-testemail", kWhole, nullptr},
    {"-testattachimage", kWhole, nullptr},
    {"-testhoneypot", kWhole, nullptr},
    {"-testgreylist", kWhole, nullptr},
    {"-testspf", kWhole, nullptr},
    {"-testtnef", kWhole, nullptr},
    {"-testdataindex", kWhole, nullptr},
    {"-testftp", kWhole, nullptr},
    {"-testuserstoredb", kWhole, Continue},
};

}  // namespace

const ProductOption* FindProductOption(const char* argument)
{
    if (!argument)
        return nullptr;
    for (const ProductOption& option : kOptions) {
        bool matches = option.match == OptionMatch::Prefix
                           ? strncasecmp(argument, option.name, strlen(option.name)) == 0
                           : strcasecmp(argument, option.name) == 0;
        if (matches)
            return &option;
    }
    return nullptr;
}

int CQuarnApp::ProductCommandLine()
{
    const ProductOption* option = FindProductOption(ArgumentAt(arguments.get(), 1));
    if (!option)
        return 0;
    ProductOptionResult result = option->run ? option->run(*this, arguments.get()) : kOptionDone;
    if (result == kOptionContinue)
        return 0;
    fflush(stdout);
    if (result == kOptionFailed)
        SetExitCode(1);
    return 1;
}
