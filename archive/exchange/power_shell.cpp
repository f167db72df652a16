/*
 * Runs Exchange scripts through a chain in which each step wraps the one before. The public
 * builders check for PowerShell, make script text and pass it to RunExchangeScript, which writes
 * it to a file; RunScriptFile makes a command that calls that file, and RunCommand starts the
 * shell and collects its output. Registry lookups supply the program and the Exchange folder.
 * Files in the working folder can replace the script or the command line or turn debugging on, and
 * the script file's name is fixed, so one run must finish before the next begins.
 */
#include "archive/exchange/power_shell.h"

#include "core/logs/message_box.h"
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/codecs/ucs2_codec.h"
#include "foundation/files/file_info.h"
#include "foundation/files/folders.h"
#include "foundation/files/unique_name.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/sz_buf.h"
#include "mailcore/exchange/exchange_config.h"
#include "platform/spawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr char kEngineKey[] = "Microsoft\\PowerShell\\1\\PowerShellEngine";
constexpr char kScriptFile[] = "ps.ps1";
constexpr char kCommandLog[] = "pscmd.log";
constexpr char kOutputLog[] = "logs/ps.log";
// The override files count only when they have content, since ReadWhole gives the same empty text
// for a missing file and an empty one. The debug switch counts by merely existing.
constexpr char kCommandOverride[] = "psoverridecmd.txt";
constexpr char kScriptOverride[] = "psoverrideps.txt";
constexpr char kDebugSwitch[] = "psdebug.txt";
constexpr char kBoxCaption[] = "PowerShell";

void SetText(CStr& out, const std::string& text)
{
    out.Set(static_cast<int32_t>(text.size()), text.data());
}

// The whole file; empty when it cannot be read.
std::string ReadWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WriteWhole(const char* path, const std::string& text, std::ios::openmode mode = std::ios::trunc)
{
    std::ofstream out(path, std::ios::binary | mode);
    out << text;
    // Closing before the test flushes the buffered text, so a write that fails only then, as on a
    // full disk, is still reported.
    out.close();
    return !out.fail();
}

// The words of a command line: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // any records that a word has begun, even one without characters, so that "" yields an empty
    // word while a run of blanks yields none. Quotes may also open inside a word: x"y z" gives the
    // one word xy z. There is no escape for a quote, and an unclosed one runs to the end of the
    // line.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// A path below the Exchange folder, with the folder's own separator.
std::string BelowInstallFolder(const std::string& folder, const char* relative)
{
    // One slash anywhere in the folder selects "/" for the whole addition: "/opt/ex" with
    // "Bin\ExShell.Psc1" gives "/opt/ex/Bin/ExShell.Psc1", whereas "C:\Ex" keeps the backslashes.
    char separator = folder.find('/') != std::string::npos ? '/' : '\\';
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += separator;
    for (const char* c = relative; *c; ++c)
        path += *c == '\\' ? separator : *c;
    return path;
}

// What the shell printed as the callers read it: UTF-16LE with its mark
// becomes ISO-8859-1, white space at both ends goes.
std::string ShellOutputText(const std::string& printed)
{
    // Trimming first lets the byte order mark be found at offset 0 even after leading white space.
    // The text is trimmed again at the end, because decoding can bring out white space that the
    // bytes hid.
    std::string text(TrimmedView(printed));
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        std::u16string values;
        Ucs2BytesToText(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()),
                        values);
        CBinStr utf8;
        Ucs2ToUtf8(values, utf8);
        CCodeTables tables("./codetables", kCharsetUtf8, 0);
        CStr latin;
        // Text that cannot be converted to ISO-8859-1 is returned as UTF-8, so the output is not
        // lost.
        if (tables.ConvertBuffer(kCharsetUtf8, kCharsetLatin1, utf8.data ? utf8.data : "", utf8.length, latin) ==
            kCharsetOk)
            text.assign(latin.data ? latin.data : "", static_cast<size_t>(latin.length));
        else
            text.assign(utf8.data ? utf8.data : "", static_cast<size_t>(utf8.length));
    }
    return std::string(TrimmedView(text));
}

// The script's first word, as a file name: up to the first blank, quote or
// line end, its path separators made "_".
std::string FirstWord(const char* script)
{
    std::string word;
    // "Get-Mailbox -Identity x" gives "Get-Mailbox". Replacing separators keeps the name a single
    // file directly in the logs folder, and a script that starts with a blank or quote gives an
    // empty word.
    for (const char* c = script; *c && !std::strchr(" \"\r\n\t", *c); ++c)
        word += *c == '/' || *c == '\\' ? '_' : *c;
    return word;
}

void KeepScript(const std::string& name)
{
    // The result is ignored, since the folder usually exists already and mkdir then fails
    // harmlessly.
    mkdir("logs", 0700);
    CSZBuf path(("./logs/" + name + ".ps").c_str());
    MakeUniqueFileName(path, 1);
    // Moving the script, not copying it, also clears the fixed name for the next run.
    std::rename(kScriptFile, path.data);
}

}  // namespace

int GetPowerShellVersion(std::string* version, std::string* trace, const std::string& registryStore)
{
    CRegistryKey registry(registryStore);
    std::string text;
    if (!registry.ReadValueAtPath(CRegistryKey::kRootSoftware, kEngineKey, "PowerShellVersion", &text, trace) ||
        text.empty())
        return 0;
    if (version)
        *version = text;
    return 1;
}

int GetExchangeInstallPath(std::string& path, std::string* trace, const std::string& registryStore)
{
    int32_t release = 0;
    // Each release keeps its set-up folder under a key of its own, so the release must be known
    // first. path is touched only after every lookup has succeeded.
    if (!GetExchangeVersion(&release, trace, registryStore))
        return 0;
    CRegistryKey registry(registryStore);
    std::string folder;
    if (release == kExchange2007) {
        if (!registry.ReadValueAtPath(CRegistryKey::kRootSoftware, "Microsoft\\Exchange\\v8.0\\Setup", "MsiInstallPath",
                                      &folder, trace))
            return 0;
    } else if (release == kExchange2010) {
        if (!registry.ReadValueAtPath(CRegistryKey::kRootSoftware, "Microsoft\\ExchangeServer\\v14\\Setup",
                                      "MsiInstallPath", &folder, trace))
            return 0;
    } else {
        return 0;
    }
    path += folder;
    return 1;
}

CPowerShell::CPowerShell(std::string registryStore) : registryStore_(std::move(registryStore)) {}

CPowerShell::~CPowerShell() = default;

int CPowerShell::RunCommand(const char* command, CStr* text, int show, int debug)
{
    std::string trace;
    // The checks run before anything is started, and trace carries the registry findings into the
    // failure text. It is cleared between the two so that the second message holds only its own
    // findings.
    if (!GetPowerShellVersion(nullptr, &trace, registryStore_)) {
        SetText(output, "Powershell not found (" + trace + ")");
        return kPowerShellUnavailable;
    }
    std::string folder;
    trace.clear();
    if (!GetExchangeInstallPath(folder, &trace, registryStore_)) {
        SetText(output, "Could not get Exchange path (" + trace + ")");
        return kPowerShellUnavailable;
    }
    // The program is the one PowerShell's own key names, else the one on
    // the search path.
    std::string program = "powershell";
    std::string base;
    if (CRegistryKey(registryStore_).ReadValueAtPath(CRegistryKey::kRootSoftware, kEngineKey, "ApplicationBase", &base,
                                                      nullptr) &&
        !base.empty())
        program = BelowInstallFolder(base, "powershell");
    // The command travels as one argument however many blanks it has, so it needs no quoting here.
    // The text in line is put together separately, for the log and the failure message, and is not
    // what gets run.
    std::vector<std::string> words = {program, "-PSConsoleFile", BelowInstallFolder(folder, "Bin\\ExShell.Psc1"),
                                      "-Command", command};
    std::string line = program + " -PSConsoleFile \"" + words[2] + "\" -Command ";
    line += std::strchr(command, ' ') ? "\"" + std::string(command) + "\"" : std::string(command);
    if (debug)
        WriteWhole(kCommandLog, line);
    // An override replaces both the text and the argument vector, so that the log still shows what
    // was run. The vector is then split from the text, and here quotes do matter.
    std::string override(TrimmedView(ReadWhole(kCommandOverride)));
    if (!override.empty()) {
        line = override;
        words = SplitCommandLine(override);
    }
    std::vector<const char*> argv;
    // argv only points into the strings of words, so words must stay unchanged until the child has
    // been started.
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    CChildProcess child;
    CChildOutputText printed;
    int error = argv[0] ? child.Start(argv[0], argv.data(), options) : ENOENT;
    // Two failures meet here: the start, with its error number, and a wait that did not see the
    // child end, which shows as number 0. The command line is logged in both cases, even without
    // debug.
    if (error != 0 || child.Wait(-1, &printed) != CChildProcess::kEnded) {
        WriteWhole(kCommandLog, line);
        SetText(output, "Powershell spawn failed (" + std::to_string(error) + " for " + line + ") ");
        if (show)
            ShowMessageBox(nullptr, kBoxInformation, nullptr, "ShellExecuteEx failed", kBoxCaption);
        return kPowerShellUnavailable;
    }
    // Without text the output is dropped, and show and debug then report nothing of it. Standard
    // error is appended after all of standard output, not mixed in the order of printing.
    if (text) {
        std::string result = ShellOutputText(printed.output + printed.error);
        SetText(*text, result);
        if (show)
            ShowMessageBox(nullptr, kBoxInformation, nullptr, result.empty() ? "No output produced" : result.c_str(),
                           kBoxCaption);
        if (debug) {
            mkdir("logs", 0700);
            WriteWhole(kOutputLog, result + "\n", std::ios::app);
        }
    }
    return kPowerShellOk;
}

int CPowerShell::RunExchangeScript(int32_t version, const char* script, CStr* text, int show, int debug)
{
    std::string body = script;
    if (body.empty() || body.back() != '\n')
        body += '\n';
    std::string folder;
    // The leading dot runs the Exchange script in the current scope, so that
    // Connect-ExchangeServer is still defined for the statements after it. When no Exchange folder
    // is found, the body goes on without this prefix.
    if (version == kExchange2010 && GetExchangeInstallPath(folder, nullptr, registryStore_))
        body = ". " + PowerShellLiteral(BelowInstallFolder(folder, "Bin\\RemoteExchange.Ps1")) +
               "; Connect-ExchangeServer -auto; " + body;
    std::string override = ReadWhole(kScriptOverride);
    // The override takes the place of the whole body, the 2010 connection included, so it must
    // bring its own. It is not trimmed: a file with just a line end counts.
    if (!override.empty())
        body = override;
    if (!WriteWhole(kScriptFile, body))
        return kPowerShellWriteFailed;
    // Set before the run so that RunCommand also keeps its command line and output, not just the
    // script.
    if (FileExists(kDebugSwitch))
        debug = 1;
    int result = RunScriptFile(version, kScriptFile, text, show, debug);
    // The name comes from the caller's script, even when an override was run. As the shell's exit
    // code does not reach result, "failed_" marks a run that could not be carried out, not a
    // script whose commands reported errors.
    std::string word = FirstWord(script);
    if (result != kPowerShellOk)
        KeepScript("failed_" + word);
    else if (debug)
        KeepScript(word);
    else
        std::remove(kScriptFile);
    return result;
}

int CPowerShell::RunScriptFile(int32_t, const char* file, CStr* text, int show, int debug)
{
    if (!FileExists(file))
        return kPowerShellUnavailable;
    std::unique_ptr<char, decltype(&std::free)> path(MakeFullPath(file), &std::free);
    // The policy is read before it is changed, or the last statement would restore Unrestricted.
    // The "&" is needed because PowerShell would merely print a quoted path standing alone.
    std::string command = "$policy=Get-ExecutionPolicy; Set-ExecutionPolicy Unrestricted; & " +
                          PowerShellLiteral(path ? path.get() : file) + "; Set-ExecutionPolicy $policy;";
    return RunCommand(command.c_str(), text, show, debug);
}

int CPowerShell::RunScripts(int32_t version, const std::vector<std::string>& scripts, CStr* text, int show,
                            int debug)
{
    int result = kPowerShellOk;
    // A failure does not stop the list, and only the last result is returned: -2 followed by 0
    // gives 0. An empty list gives kPowerShellOk.
    for (const std::string& script : scripts)
        result = RunExchangeScript(version, script.c_str(), text, show, debug);
    return result;
}

int CPowerShell::SetAnonymousRelay(int32_t version, bool add, const char* connector, CStr* text, int show,
                                   int debug)
{
    // Checking here avoids writing a script file that could not be run. This return leaves output
    // as it was, so its text may belong to an earlier failure.
    if (!GetPowerShellVersion(nullptr, nullptr, registryStore_))
        return kPowerShellUnavailable;
    return RunExchangeScript(version, AnonymousRelayScript(add, connector).c_str(), text, show, debug);
}

int CPowerShell::ConfigureJournalMailbox(int32_t version, const char* mailbox, CStr* text, int show, int debug)
{
    if (!GetPowerShellVersion(nullptr, nullptr, registryStore_))
        return kPowerShellUnavailable;
    return RunScripts(version, JournalMailboxScripts(version, mailbox), text, show, debug);
}

int CPowerShell::CreateReceiveConnector(int32_t version, const ReceiveConnectorSpec& spec, CStr* text, int show,
                                        int debug)
{
    if (!GetPowerShellVersion(nullptr, nullptr, registryStore_))
        return kPowerShellUnavailable;
    return RunExchangeScript(version, ReceiveConnectorScript(spec).c_str(), text, show, debug);
}

int CPowerShell::GrantMailboxRights(int32_t version, const MailboxExportSpec& spec, bool grant, bool deleting,
                                    CStr* text, int show, int debug)
{
    if (!GetPowerShellVersion(nullptr, nullptr, registryStore_))
        return kPowerShellUnavailable;
    if (version != kExchange2007 && version != kExchange2010)
        return kPowerShellNoRelease;
    // The result of granting is dropped; the caller learns only how the export or deletion went.
    if (grant)
        RunScripts(version, MailboxRightsScripts(version, spec.mailbox), text, show, debug);
    // The 2010 export returns here, so deleting has no effect for that release.
    if (version == kExchange2010)
        return RunExchangeScript(version, ExportRequest2010Script(spec).c_str(), text, show, debug);
    int result = RunExchangeScript(version, ExportMailbox2007Script(spec, false).c_str(), text, show, debug);
    if (deleting)
        result = RunExchangeScript(version, ExportMailbox2007Script(spec, true).c_str(), text, show, debug);
    return result;
}

int CPowerShell::RunFolderItems(int32_t version, const char* scriptName, const char* mailbox,
                                const std::vector<std::string>* folders, const char* target, CStr* text, int show,
                                int debug)
{
    if (!GetPowerShellVersion(nullptr, nullptr, registryStore_))
        return kPowerShellRefused;
    // Other releases count as success although nothing is run.
    if (version != kExchange2010)
        return kPowerShellOk;
    std::vector<MailboxFolderItem> items = MailboxFolderItems(folders);
    // A null target means deletion, but an empty one means a move without a destination and is
    // refused.
    if (items.empty() || (target && !*target))
        return kPowerShellRefused;
    std::unique_ptr<char, decltype(&std::free)> script(MakeFullPath(scriptName), &std::free);
    std::unique_ptr<char, decltype(&std::free)> library(MakeFullPath("./ps/Microsoft.Exchange.WebServices.dll"),
                                                        &std::free);
    // This value is returned when no item could be run because a file was missing.
    int result = kPowerShellUnavailable;
    for (const MailboxFolderItem& item : items) {
        // The script is looked for before the library, so output names the script when both are
        // missing. A name that could not be made a full path is treated as missing too.
        const char* missing = !script || !FileExists(script.get())     ? (script ? script.get() : scriptName)
                              : !library || !FileExists(library.get()) ? (library ? library.get() : "")
                                                                       : nullptr;
        if (missing) {
            SetText(output, std::string("Can't load ") + missing);
            continue;
        }
        // Each folder gets a shell run of its own, and the result of the last one run is returned,
        // so an earlier folder's failure does not show in it.
        result = RunExchangeScript(
            version, MailboxItemsScript(script.get(), library.get(), mailbox, item, target ? target : "").c_str(),
            text, show, debug);
    }
    return result;
}

int CPowerShell::DeleteItems(int32_t version, const char* mailbox, const std::vector<std::string>* folders,
                             CStr* text, int show, int debug)
{
    return RunFolderItems(version, "./ps/DeleteItems.ps1", mailbox, folders, nullptr, text, show, debug);
}

int CPowerShell::MoveItems(int32_t version, const char* mailbox, const std::vector<std::string>* folders,
                           const char* target, CStr* text, int show, int debug)
{
    // A null target becomes empty here, so that RunFolderItems refuses it instead of taking the
    // call for a deletion.
    return RunFolderItems(version, "./ps/MoveItems.ps1", mailbox, folders, target ? target : "", text, show, debug);
}
