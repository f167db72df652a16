/*
 * Runs one directory or Exchange command from the command line and writes its findings to a log.
 * AdsiTool gathers the log, the arguments, the security settings and the account into one AdsiRun,
 * finds the command by name in a table and calls its function with that AdsiRun. The account has
 * to be filled in before the command runs, because the commands take it from there as it stands.
 * Directory calls answer with a result code and a message text, which the commands turn into log
 * lines and into kOptionDone or kOptionFailed.
 */
#include "app/adsi_tool.h"

#include "app/product_app.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/text/verb_table.h"
#include "host/command_args.h"
#include "mailcore/exchange/exchange_config.h"
#include "mailcore/useradmin/directory_security.h"
#include "users/directory/ad_users.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Passed as the value of a "%s" and not as a format itself. The commands listed here are kept in
// step with kAdsiCommands by hand.
const char kAdsiUsage[] =
    "\n-adsi <command>\n"
    "-adsi listusers -d <domain> -m <machine> -a <admin> -p <password> -f <filter> \n"
    "-adsi exchangeinfo -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> \n"
    "-adsi exchangeset -d <domain> -m <machine> -a <admin> -p <password> -s <smtpsvc> -sm <smarthost> "
    "-b <bindings> -j <journalaccount>\n"
    "-adsi pickobject\n";

// Gives an empty text for a missing option, since a std::string must not be built from a null
// pointer. Callers that need to tell a missing option from an empty one test ValueAfterOption for
// null instead.
std::string Flag(const CSZList* arguments, const char* name)
{
    const char* value = ValueAfterOption(arguments, name);
    return value ? value : "";
}

// What a command works with.
struct AdsiRun {
    // Refers to the log that AdsiTool owns, so an AdsiRun must not outlive that call.
    CLog& log;
    const CSZList* arguments;
    // Keeps its defaults when no configuration could be read.
    LdapSecurity security;
    ExchangeDirectory directory;  // domain (-d), machine (-m), administrator and password
};

// The arguments after the program's name, joined by blanks, with the value
// of "-p" (a password) masked.
std::string LoggedCommandLine(const CSZList* arguments)
{
    std::string line;
    bool password = false;
    // Starts at 1 to leave out the program's name and ends at the first index for which ArgumentAt
    // gives null.
    for (int32_t index = 1; const char* argument = ArgumentAt(arguments, index); ++index) {
        if (!line.empty())
            line += ' ';
        // The flag was set by the argument before and is renewed after each one, so "-a joe -p
        // secret -d x" is logged as "-a joe -p **** -d x".
        line += password ? "****" : argument;
        password = strcmp(argument, "-p") == 0;
    }
    return line;
}

// The administrator and password: "-a" (slashes turned into backslashes)
// with "-p"; without "-p" the user import's administrator and password of
// the configuration, as the lines logged say.
void ReadAccount(CProductApp& app, bool configured, AdsiRun& run)
{
    ExchangeDirectory& directory = run.directory;
    directory.user = Flag(run.arguments, "-a");
    directory.password = Flag(run.arguments, "-p");
    // Done before the comparison with the configured name below, so that "DOM/admin" given here
    // matches a configured "DOM\admin".
    std::replace(directory.user.begin(), directory.user.end(), '/', '\\');
    // Tests for null and not for an empty text, so an empty password given on purpose is kept and
    // the configuration is not asked.
    if (ValueAfterOption(run.arguments, "-p"))
        return;
    CStr admin;
    CStr password;
    if (configured) {
        app.GetConfig()->GetString(app.GetDescriptorRoot(), ConfigKey("users:userimportadmin"), admin);
        app.GetConfig()->GetPassword(app.GetDescriptorRoot(), ConfigKey("users:userimportadminpass"), password);
    }
    const std::string configuredAdmin = admin.data ? admin.data : "";
    const std::string configuredPassword = password.data ? password.data : "";
    if (!ValueAfterOption(run.arguments, "-a")) {
        run.log.Write(kLogService, kLogDebug, "Using admin and password from config file");
        directory.user = configuredAdmin;
        directory.password = configuredPassword;
    } else if (directory.user == configuredAdmin) {
        run.log.Write(kLogService, kLogDebug, "Using password from config file");
        // The configured password belongs to the configured administrator, so it is used with "-a"
        // only when both names are equal, upper and lower case included.
        directory.password = configuredPassword;
    } else {
        // The password stays empty, yet the command still runs; AdsiTool logs that it has none.
        run.log.Write(kLogService, kLogDebug, "Admin differs from config file, and no password provided");
    }
}

// Each user as its name, address, display name and DN.
ProductOptionResult ListUsers(AdsiRun& run)
{
    CADSI adsi(run.security);
    adsi.Load();
    CDirectoryUserList users;
    std::string trace;
    HResult hresult = kHrOk;
    const ExchangeDirectory& d = run.directory;
    int result =
        ADUserToRecord(adsi, d.domain, d.host, d.user, d.password, Flag(run.arguments, "-f"), &users, &trace, &hresult);
    // Runs before the result is tested, so users gathered before an error are logged too.
    for (const auto& user : users)
        run.log.Printf(kLogService, kLogDebug, "%s(<%s> \"%s\") DN %s", user->userName.c_str(), user->email.c_str(),
                       user->fullName.c_str(), user->dn.c_str());
    if (result != kADSIOk) {
        run.log.Printf(kLogService, kLogDebug, "listusers ADSI Error %s %ld 0x%x %s", ADSIResultText(result),
                       static_cast<long>(result), hresult, trace.c_str());
        return kOptionFailed;
    }
    run.log.Printf(kLogService, kLogDebug, "listusers Success: %s", ADSIResultText(result));
    return kOptionDone;
}

// The comma is added only once something has been joined: {"a", "b"} gives "a,b", and an empty
// list gives an empty text.
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : ",") + text;
    return joined;
}

// Every Exchange server with its version, smart host, bindings and journal
// recipient.
ProductOptionResult ExchangeInfo(AdsiRun& run)
{
    CExchangeConfig config(run.security);
    config.Load();
    const std::string selectedText = Flag(run.arguments, "-i");
    // -1 equals no list position, so without -i no server is marked. atoi gives 0 for text that is
    // not a number, which marks the first server.
    const int selected = selectedText.empty() ? -1 : std::atoi(selectedText.c_str());
    const std::string smtpText = Flag(run.arguments, "-s");
    const long smtp = smtpText.empty() ? 1 : std::atol(smtpText.c_str());
    std::vector<std::string> dns, names;
    std::string messages;
    // The two lists are parallel: one position in both describes one server, and that position is
    // the index the calls below take.
    int result = config.FindServers(run.directory, &dns, &names, &messages);
    if (result != kADSIOk) {
        run.log.Printf(kLogService, kLogDebug, "Couldn't get Exchange server list: %s %ld", messages.c_str(),
                       static_cast<long>(result));
        return kOptionFailed;
    }
    CLog& log = run.log;
    // Every server is asked, whatever -i says, as that option only marks one in the output. The
    // shorter list ends the loop, so neither is read past its end.
    for (size_t i = 0; i < dns.size() && i < names.size(); ++i) {
        const int index = static_cast<int>(i);
        log.Printf(kLogService, kLogDebug, "Exchange Instance [%ld][%s]: '%s' (%s)", static_cast<long>(i),
                   index == selected ? "SELECTED" : "", names[i].c_str(), dns[i].c_str());
        std::string text;
        int32_t version = 0;
        // Emptied before each call, so that an error line cannot carry text left from an earlier
        // call or from the server before.
        messages.clear();
        // A failed query is logged and the next one still runs, so one failing server does not
        // hide the others. The command then still returns kOptionDone; only a failing FindServers
        // makes it fail.
        result = config.GetServerVersion(run.directory, index, &text, &version, &messages);
        if (result == kADSIOk)
            log.Printf(kLogService, kLogDebug, "\tExchange version: '%s' %ld", text.c_str(), static_cast<long>(version));
        else
            log.Printf(kLogService, kLogDebug, "\tExchange version error: %s %ld", messages.c_str(),
                       static_cast<long>(result));
        int type = 0;
        text.clear();
        messages.clear();
        result = config.GetSmartHost(run.directory, index, smtp, &type, &text, &messages);
        if (result == kADSIOk)
            log.Printf(kLogService, kLogDebug, "\tExchange smarthost: '%s' %ld", text.c_str(), static_cast<long>(type));
        else
            log.Printf(kLogService, kLogDebug, "\tExchange smarthost error: %s %ld", messages.c_str(),
                       static_cast<long>(result));
        std::vector<std::string> bindings;
        messages.clear();
        result = config.GetSMTPBindings(run.directory, index, smtp, &bindings, &messages);
        if (result == kADSIOk)
            log.Printf(kLogService, kLogDebug, "\tExchange bindings: %s", Joined(bindings).c_str());
        else
            log.Printf(kLogService, kLogDebug, "\tExchange bindings error: %s %ld", messages.c_str(),
                       static_cast<long>(result));
        long heuristics = 0;
        text.clear();
        messages.clear();
        result = config.GetJournalRecipient(run.directory, index, &text, &heuristics, &messages);
        if (result == kADSIOk)
            log.Printf(kLogService, kLogDebug, "\tExchange journal: %s %ld", text.c_str(), heuristics);
        else
            log.Printf(kLogService, kLogDebug, "\tExchange journal error: %s %ld", messages.c_str(),
                       static_cast<long>(result));
    }
    return kOptionDone;
}

// Sets the smart host (-sm), the bindings (-b) and the journal account
// (-j) of the server given by -i (this machine's without).
ProductOptionResult ExchangeSet(AdsiRun& run)
{
    CExchangeConfig config(run.security);
    config.Load();
    const std::string indexText = Flag(run.arguments, "-i");
    // Here the index decides which server is changed and goes to every call below, with -1 passed
    // on when -i is missing.
    const int index = indexText.empty() ? -1 : std::atoi(indexText.c_str());
    const std::string smtpText = Flag(run.arguments, "-s");
    const long smtp = smtpText.empty() ? 1 : std::atol(smtpText.c_str());
    CLog& log = run.log;
    std::string text, messages;
    int32_t version = 0;
    // Reading the version first serves as a trial: when the server cannot be asked, the command
    // ends before it has changed a setting.
    int result = config.GetServerVersion(run.directory, index, &text, &version, &messages);
    if (result != kADSIOk) {
        log.Printf(kLogService, kLogDebug, "Exchange version error: %s %ld", messages.c_str(),
                   static_cast<long>(result));
        return kOptionFailed;
    }
    bool failed = false;
    // Logs the outcome of one setting and remembers a failure. Success needs kADSIOk and empty
    // messages, so a text that comes with kADSIOk still counts as failed. Both texts are used as
    // formats: done must hold one %s, error a %s followed by a %ld.
    auto report = [&](int code, const char* done, const char* error, const std::string& value) {
        if (code == kADSIOk && messages.empty()) {
            log.Printf(kLogService, kLogDebug, done, value.c_str());
            return;
        }
        log.Printf(kLogService, kLogDebug, error, messages.c_str(), static_cast<long>(code));
        failed = true;
    };
    // A setting is touched only when its option is there, and a failure does not stop the ones
    // after it: when -sm fails and -b works, the bindings are set and the command still returns
    // kOptionFailed.
    if (ValueAfterOption(run.arguments, "-sm")) {
        const std::string smartHost = Flag(run.arguments, "-sm");
        // Must be empty before the setter runs, because report reads messages through its capture
        // and would take old text for an error. The setter is an argument of report, so it has
        // finished by the time report looks.
        messages.clear();
        report(config.SetSmartHost(run.directory, index, 2, smtp, smartHost, &messages),
               "Exchange smarthost set to: '%s'", "Exchange smarthost set error: %s %ld", smartHost);
    }
    if (ValueAfterOption(run.arguments, "-b")) {
        const std::string bindings = Flag(run.arguments, "-b");
        messages.clear();
        report(config.SetSMTPBindings(run.directory, index, smtp, bindings, &messages), "Exchange bindings set to: %s",
               "Exchange bindings set error: %s %ld", bindings);
    }
    if (ValueAfterOption(run.arguments, "-j")) {
        const std::string journal = Flag(run.arguments, "-j");
        messages.clear();
        report(config.SetJournalRecipient(run.directory, index, journal, &messages), "Exchange journal set to: %s",
               "Exchange journal set error: %s %ld", journal);
    }
    return failed ? kOptionFailed : kOptionDone;
}

// Sets up directory access and nothing more.
ProductOptionResult PickObject(AdsiRun& run)
{
    CADSI adsi(run.security);
    return adsi.Load() == kADSIOk ? kOptionDone : kOptionFailed;
}

// The functions share one signature, so that AdsiTool can call whichever it finds in the same way.
struct AdsiCommand {
    const char* name;
    ProductOptionResult (*run)(AdsiRun& run);
};

// A new command needs its entry here, where FindVerb looks it up, and its line in kAdsiUsage.
const AdsiCommand kAdsiCommands[] = {
    {"listusers", ListUsers},
    {"exchangeinfo", ExchangeInfo},
    {"exchangeset", ExchangeSet},
    {"pickobject", PickObject},
};

}  // namespace

ProductOptionResult AdsiTool(CProductApp& app, const CSZList* arguments)
{
    CLog log("adsi", 0, 1, 1);
    log.SetLevel(kLogDebug);
    log.Printf(kLogService, kLogDebug, "Command Line: %s", LoggedCommandLine(arguments).c_str());
    const std::string configFile = std::string(app.GetServiceName()) + ".cfg";
    // The configuration is optional. Its file is loaded only after the descriptor has been read,
    // and when either step fails the tool goes on with default security and the account from the
    // options.
    const bool configured = app.ReadDescriptor(app.GetServiceName()) && app.LoadConfigFile(configFile.c_str()) == 0;
    AdsiRun run{log, arguments, {}, {}};
    if (configured)
        run.security = ReadDirectorySecurity(*app.GetConfig(), app.GetDescriptorRoot(), &log);
    ReadAccount(app, configured, run);
    run.directory.domain = Flag(arguments, "-d");
    run.directory.host = Flag(arguments, "-m");
    // Index 0 is the program's name and 1 is "-adsi", so the command's name stands at 2.
    const char* name = ArgumentAt(arguments, 2);
    const AdsiCommand* command = FindVerb(kAdsiCommands, name);
    if (!command) {
        log.Printf(kLogService, kLogDebug, "Usage: %s", kAdsiUsage);
        fprintf(stderr, "Usage: %s", kAdsiUsage);
        return kOptionFailed;
    }
    // Says only whether there is a password, not what it is.
    log.Printf(kLogService, kLogDebug, "%s as '%s'%s: on '%s'", command->name, run.directory.user.c_str(),
               run.directory.password.empty() ? " without a password" : "", run.directory.host.c_str());
    ProductOptionResult result = command->run(run);
    // Has to follow the command, which logs on with this password. explicit_bzero is used because
    // a plain memset on memory that is not read again may be optimised away.
    explicit_bzero(run.directory.password.data(), run.directory.password.size());
    return result;
}
