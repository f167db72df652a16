// The Exchange shell runner against a stand-in "powershell" program that
// records its arguments and the script it was given and prints what the
// test asks for: the registry findings, the argument vector, UTF-16LE
// output, debug and override files, kept scripts, and deletes and moves
// that never empty a whole mailbox.
#include "archive/exchange/power_shell.h"
#include "archive/exchange/power_shell_exchange_shell.h"

#include "archive/exchange/directory_exchange_access.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

namespace {

// Works in the current folder, so each test needs a WorkingFolderScope. args.txt is overwritten
// and shows the last run alone, while scripts.txt grows with each run and has to be removed
// between checks. It exits with 3 although the tests expect kPowerShellOk, so the exit code does
// not count as a failure.
constexpr char kFakeShell[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > args.txt\n"
    "[ -f ps.ps1 ] && cat ps.ps1 >> scripts.txt\n"
    "[ -f fake-output ] && cat fake-output\n"
    "exit 3\n";

class PowerShellRunner : public ::testing::Test {
protected:
    TempFolder folder;
    // Ends in a slash, because the expected paths are made by appending "Bin/..." directly.
    std::string exchange;

    void SetUp() override
    {
        std::string shell = folder.Write("bin/powershell", kFakeShell);
        chmod(shell.c_str(), 0700);
        exchange = folder.Path("Exchange Server/");
        // Comes after exchange is set, since Registry writes that path into the file. Tests that
        // ask for nothing else run against Exchange 2010.
        Registry(kExchange2010);
    }

    // The registry of a machine with PowerShell and the release given
    // (0: no Exchange; -1: no PowerShell either).
    void Registry(int32_t release, const std::string& applicationBase = "")
    {
        std::string text;
        // The shell's own key is left out just for a negative release; 0 gives a machine that has
        // PowerShell but no Exchange.
        if (release >= 0)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PowerShell\\1\\PowerShellEngine]\n"
                    "\"PowerShellVersion\"=\"2.0\"\n\"ApplicationBase\"=\"" +
                    (applicationBase.empty() ? folder.Path("bin") : applicationBase) + "\"\n";
        if (release == kExchange2007)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\v8.0\\Setup]\n"
                    "\"MsiProductMajor\"=dword:00000008\n\"MsiInstallPath\"=\"" + exchange + "\"\n";
        if (release == kExchange2010)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\v14\\Setup]\n"
                    "\"MsiProductMajor\"=dword:0000000e\n\"MsiInstallPath\"=\"" + exchange + "\"\n";
        if (release == kExchange2013)
            text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\ExchangeServer\\V15\\Setup]\n"
                    "\"MsiProductMajor\"=dword:0000000f\n\"MsiInstallPath\"=\"" + exchange + "\"\n";
        folder.Write("data/registry.reg", text);
    }

    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> words;
        std::string text = folder.Read("args.txt");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            words.push_back(text.substr(at, end - at));
        return words;
    }

    // Names in logs/ that start with prefix. Passing an error code makes a missing folder yield an
    // empty list instead of an exception, so "nothing kept" can be tested before logs/ exists.
    std::vector<std::string> Kept(const std::string& prefix) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path("logs"), error))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

std::string Text(const CStr& text)
{
    // A CStr without data gives an empty string; otherwise the stored length decides, not a
    // terminator.
    return text.data ? std::string(text.data, static_cast<size_t>(text.length)) : "";
}

TEST_F(PowerShellRunner, FindsTheShellAndExchangeInTheRegistry)
{
    WorkingFolderScope scope(folder.Path());
    // The failure is compared as a prefix, so the rows with "" accept whatever output there is.
    // Exchange 2013 has its key in the registry and is still reported as having no Exchange path.
    struct Case {
        int32_t release;
        int result;
        const char* failure;
    } const cases[] = {
        {-1, kPowerShellUnavailable, "Powershell not found ("},
        {0, kPowerShellUnavailable, "Could not get Exchange path ("},
        {kExchange2013, kPowerShellUnavailable, "Could not get Exchange path ("},
        {kExchange2007, kPowerShellOk, ""},
        {kExchange2010, kPowerShellOk, ""},
    };
    for (const Case& c : cases) {
        Registry(c.release);
        // Without this, a file left by an earlier row would look like a run of this one.
        std::filesystem::remove(folder.Path("args.txt"));
        CPowerShell shell;
        CStr text;
        EXPECT_EQ(shell.RunCommand("Get-Mailbox", &text, 0, 0), c.result) << c.release;
        EXPECT_EQ(Text(shell.output).rfind(c.failure, 0), 0u) << c.release << " " << Text(shell.output);
        EXPECT_EQ(folder.Exists("args.txt"), c.result == kPowerShellOk) << c.release;
    }
    // The arguments reach the shell as given: a command with blanks is one.
    CPowerShell shell;
    // The output pointer may be null when the caller does not want the text.
    EXPECT_EQ(shell.RunCommand("Get-Mailbox -Identity 'a b'", nullptr, 0, 0), kPowerShellOk);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"-PSConsoleFile", exchange + "Bin/ExShell.Psc1", "-Command",
                                                     "Get-Mailbox -Identity 'a b'"}));
    // A shell that cannot start.
    Registry(kExchange2010, folder.Path("nowhere"));
    CPowerShell missing;
    EXPECT_EQ(missing.RunCommand("Get-Mailbox", nullptr, 0, 0), kPowerShellUnavailable);
    EXPECT_EQ(Text(missing.output).rfind("Powershell spawn failed (2 for ", 0), 0u) << Text(missing.output);
    // The command line is in pscmd.log although the shell never started, which shows where the
    // runner looked for it.
    EXPECT_NE(folder.Read("pscmd.log").find("nowhere/powershell -PSConsoleFile"), std::string::npos);
}

TEST_F(PowerShellRunner, OutputInUTF16BecomesLatin1AndIsTrimmed)
{
    WorkingFolderScope scope(folder.Path());
    // "\r\n  Größe OK  \r\n" in UTF-16LE with its mark.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"\r\n  Gr\u00F6\u00DFe OK  \r\n")) {
        // Low byte first, as UTF-16LE asks: U+00F6 becomes F6 00.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // The expected literal is split after \xDF because the e that follows would otherwise be read
    // as another hex digit. The second pair has no byte order mark and is taken as it stands, with
    // blanks, tabs and line breaks trimmed from both ends.
    for (const auto& [printed, expected] :
         std::vector<std::pair<std::string, std::string>>{{utf16, "Gr\xF6\xDF" "e OK"}, {"\n plain \t\n", "plain"}}) {
        folder.Write("fake-output", printed);
        CPowerShell shell;
        CStr text;
        EXPECT_EQ(shell.RunCommand("Get-Mailbox", &text, 0, 0), kPowerShellOk);
        EXPECT_EQ(Text(text), expected);
    }
}

TEST_F(PowerShellRunner, DebugAndOverrideFiles)
{
    WorkingFolderScope scope(folder.Path());
    folder.Write("fake-output", "done\n");
    // The override takes the place of the whole command line, program included, and is split at
    // blanks with quotes respected: "two words" arrives as one argument.
    folder.Write("psoverridecmd.txt", folder.Path("bin/powershell") + " -Other \"two words\"\n");
    CPowerShell shell;
    CStr text;
    EXPECT_EQ(shell.RunCommand("Get-Mailbox x", &text, 0, 1), kPowerShellOk);
    // The log has the command line built; what ran is the override's.
    EXPECT_EQ(folder.Read("pscmd.log"), folder.Path("bin/powershell") + " -PSConsoleFile \"" + exchange +
                                            "Bin/ExShell.Psc1\" -Command \"Get-Mailbox x\"");
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"-Other", "two words"}));
    // The log gets the output as printed, with its line end.
    EXPECT_EQ(folder.Read("logs/ps.log"), "done\n");
}

TEST_F(PowerShellRunner, ScriptsAreWrittenRunAndKeptWhenTheyFail)
{
    WorkingFolderScope scope(folder.Path());
    CPowerShell shell;
    EXPECT_EQ(shell.RunExchangeScript(kExchange2010, "Get-Mailbox", nullptr, 0, 0), kPowerShellOk);
    // For Exchange 2010 the script is preceded by loading RemoteExchange.Ps1 and connecting to a
    // server, so the commands after it find a session.
    EXPECT_EQ(folder.Read("scripts.txt"),
              ". '" + exchange + "Bin/RemoteExchange.Ps1'; Connect-ExchangeServer -auto; Get-Mailbox\n");
    EXPECT_FALSE(folder.Exists("ps.ps1"));
    std::vector<std::string> args = Arguments();
    ASSERT_EQ(args.size(), 4u);
    // The script policy is read first, loosened for the one script and set back afterwards, all in
    // a single command line.
    EXPECT_EQ(args[3], "$policy=Get-ExecutionPolicy; Set-ExecutionPolicy Unrestricted; & '" + folder.Path("ps.ps1") +
                           "'; Set-ExecutionPolicy $policy;");

    // Other releases run the script alone; a debug run keeps it.
    std::filesystem::remove(folder.Path("scripts.txt"));
    Registry(kExchange2007);
    // The file's presence alone makes it a debug run; it is empty.
    folder.Write("psdebug.txt", "");
    EXPECT_EQ(shell.RunExchangeScript(kExchange2007, "Set-Mailbox 'a'", nullptr, 0, 0), kPowerShellOk);
    EXPECT_EQ(folder.Read("scripts.txt"), "Set-Mailbox 'a'\n");
    // The kept file is named after the first word of the script, here Set-Mailbox.
    EXPECT_EQ(Kept("Set-Mailbox"), std::vector<std::string>{"Set-Mailbox.ps"});
    // Removed so that the scripts kept below are there because the runs failed and not because of
    // debugging.
    std::filesystem::remove(folder.Path("psdebug.txt"));

    // Failed runs keep their scripts under names of their own; a first
    // word that names a path stays a name in logs/.
    Registry(kExchange2007, folder.Path("nowhere"));
    // The same script fails twice and must leave two files; one fixed name would overwrite the
    // first.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(shell.RunExchangeScript(kExchange2007, "Set-Mailbox 'a'", nullptr, 0, 0), kPowerShellUnavailable);
    EXPECT_EQ(Kept("failed_Set-Mailbox").size(), 2u);
    // The slashes become underscores, so "../../escape" is stored as .._.._escape inside logs/ and
    // cannot climb out of it.
    EXPECT_EQ(shell.RunExchangeScript(kExchange2007, "../../escape 'a'", nullptr, 0, 0), kPowerShellUnavailable);
    EXPECT_EQ(Kept("failed_.._.._escape").size(), 1u);
    EXPECT_FALSE(folder.Exists("ps.ps1"));

    // The override replaces the script text; a missing file is not run.
    Registry(kExchange2007);
    folder.Write("psoverrideps.txt", "Get-Date\n");
    std::filesystem::remove(folder.Path("scripts.txt"));
    EXPECT_EQ(shell.RunExchangeScript(kExchange2007, "Set-Mailbox 'a'", nullptr, 0, 0), kPowerShellOk);
    EXPECT_EQ(folder.Read("scripts.txt"), "Get-Date\n");
    // The override from above is still in place and does not stand in for a script file that does
    // not exist.
    EXPECT_EQ(shell.RunScriptFile(kExchange2007, "absent.ps1", nullptr, 0, 0), kPowerShellUnavailable);
}

TEST_F(PowerShellRunner, DeletesAndMovesNeverEmptyAWholeMailbox)
{
    WorkingFolderScope scope(folder.Path());
    CPowerShell shell;
    const std::vector<std::string> all{"*"}, none{}, inbox{"WILD(/Inbox/)"};
    // A null list, an empty one and "*" alike name no particular folder, and each is refused. The
    // cast gives the braced list one element type, which a bare nullptr would prevent.
    for (const std::vector<std::string>* folders : {static_cast<const std::vector<std::string>*>(nullptr), &none, &all})
        EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", folders, nullptr, 0, 0), kPowerShellRefused);
    // A move without a target folder is refused as well, even when the source folder is named.
    EXPECT_EQ(shell.MoveItems(kExchange2010, "anna", &inbox, "", nullptr, 0, 0), kPowerShellRefused);
    EXPECT_FALSE(folder.Exists("args.txt"));
    // For Exchange 2007 this reports success without starting the shell: args.txt is still missing
    // a few lines below.
    EXPECT_EQ(shell.DeleteItems(kExchange2007, "anna", &inbox, nullptr, 0, 0), kPowerShellOk);

    // Without the Web Services scripts nothing runs.
    EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", &inbox, nullptr, 0, 0), kPowerShellUnavailable);
    EXPECT_EQ(Text(shell.output), "Can't load " + folder.Path("ps/DeleteItems.ps1"));
    EXPECT_FALSE(folder.Exists("args.txt"));

    folder.Write("ps/DeleteItems.ps1", "");
    folder.Write("ps/MoveItems.ps1", "");
    folder.Write("ps/Microsoft.Exchange.WebServices.dll", "");
    EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", &inbox, nullptr, 0, 0), kPowerShellOk);
    // The folder rule is turned into a plain name for the script: WILD(/Inbox/) becomes 'Inbox'.
    EXPECT_NE(folder.Read("scripts.txt").find("-Mailbox 'anna' -SourceFolder 'Inbox' -impersonate $true  "
                                              "-ProcessSubFolders $true"),
              std::string::npos)
        << folder.Read("scripts.txt");
    EXPECT_EQ(shell.MoveItems(kExchange2010, "anna", &inbox, "Old mail", nullptr, 0, 0), kPowerShellOk);
    EXPECT_NE(folder.Read("scripts.txt").find("-TargetFolder 'Old mail'"), std::string::npos);

    Registry(-1);
    // With no PowerShell in the registry a delete comes back as kPowerShellRefused but the relay
    // call as kPowerShellUnavailable, so a refusal does not prove that the folder list was at
    // fault.
    EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", &inbox, nullptr, 0, 0), kPowerShellRefused);
    EXPECT_EQ(shell.SetAnonymousRelay(kExchange2010, true, "*Default*", nullptr, 0, 0), kPowerShellUnavailable);
    MailboxExportSpec spec;
    spec.mailbox = "anna";
    Registry(kExchange2013);
    // A release the rights scripts do not cover has an answer of its own, even though its registry
    // entry is present.
    EXPECT_EQ(shell.GrantMailboxRights(kExchange2013, spec, true, false, nullptr, 0, 0), kPowerShellNoRelease);
}

TEST_F(PowerShellRunner, BuildersRunTheirScriptsInTurn)
{
    WorkingFolderScope scope(folder.Path());
    Registry(kExchange2007);
    CPowerShell shell;
    EXPECT_EQ(shell.ConfigureJournalMailbox(kExchange2007, "journal", nullptr, 0, 0), kPowerShellOk);
    std::string scripts = folder.Read("scripts.txt");
    // The expected text comes from the same builder functions the runner uses, so this checks that
    // all scripts run and in which order, not their wording.
    std::vector<std::string> expected = JournalMailboxScripts(kExchange2007, "journal");
    std::string joined;
    for (const std::string& script : expected)
        joined += script;
    EXPECT_EQ(scripts, joined);

    std::filesystem::remove(folder.Path("scripts.txt"));
    MailboxExportSpec spec;
    spec.mailbox = "anna";
    spec.pstPath = "anna.pst";
    EXPECT_EQ(shell.GrantMailboxRights(kExchange2007, spec, true, true, nullptr, 0, 0), kPowerShellOk);
    joined.clear();
    for (const std::string& script : MailboxRightsScripts(kExchange2007, "anna"))
        joined += script;
    // With both flags set the two export scripts follow the rights scripts, the false variant
    // before the true one. The rights have to be granted first for an export to be allowed.
    joined += ExportMailbox2007Script(spec, false) + ExportMailbox2007Script(spec, true);
    EXPECT_EQ(folder.Read("scripts.txt"), joined);

    // The directory access's anonymous submission (EXCHANGEALLOWANON) runs
    // through the shell; without it, its failure text is the error.
    std::filesystem::remove(folder.Path("scripts.txt"));
    folder.Write("fake-output", "granted\n");
    std::unique_ptr<CExchangeAccess> access = MakeDirectoryExchangeAccess();
    std::string output, error;
    // The directory access reports 0 or -1 here instead of the runner's own codes, and hands back
    // the shell's output trimmed.
    EXPECT_EQ(access->SetAnonymousRelay(kExchange2007, true, "*Default*", output, error), 0) << error;
    EXPECT_EQ(output, "granted");
    EXPECT_EQ(folder.Read("scripts.txt"), AnonymousRelayScript(true, "*Default*"));
    // PowerShell without Exchange: the run fails, and the runner's failure text arrives in error.
    Registry(0);
    EXPECT_EQ(access->SetAnonymousRelay(kExchange2007, true, "*Default*", output, error), -1);
    EXPECT_EQ(error.rfind("Could not get Exchange path (", 0), 0u) << error;
}

}  // namespace

namespace {

// The Exchange import's shell: one runner per call, a refusal or failure
// with its reason, and the values of an export quoted as literals.
TEST_F(PowerShellRunner, TheImportsShellSaysWhyARunFailed)
{
    WorkingFolderScope scope(folder.Path());
    CPowerShellExchangeShell shell;
    EXPECT_TRUE(shell.IsInstalled());
    // Filled beforehand so that the checks below prove the text is replaced on failure and emptied
    // by a successful export.
    std::string error = "left over";
    EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", {}, error), kPowerShellRefused);
    EXPECT_EQ(error, "no single folder named");
    // A pattern that could match every folder is refused like an empty list, though it is not the
    // bare "*".
    EXPECT_EQ(shell.MoveItems(kExchange2010, "anna", {"sub(*)"}, "Old", error), kPowerShellRefused);
    EXPECT_EQ(shell.DeleteItems(kExchange2010, "anna", {"WILD(/Inbox/)"}, error), kPowerShellUnavailable);
    EXPECT_EQ(error, "Can't load " + folder.Path("ps/DeleteItems.ps1"));
    EXPECT_FALSE(folder.Exists("args.txt")) << "nothing ran";

    MailboxExportSpec spec;
    // The apostrophe is the point of this name: inside a single-quoted PowerShell literal it must
    // be doubled, or it would end the literal early. o'brien therefore appears as o''brien in the
    // script.
    spec.mailbox = "o'brien@corp.example";
    spec.pstPath = folder.Path("share/o'brien@corp.example/mailbox.pst");
    EXPECT_EQ(shell.ExportMailbox(kExchange2010, spec, false, false, error), kPowerShellOk);
    EXPECT_EQ(error, "");
    const std::string scripts = folder.Read("scripts.txt");
    EXPECT_NE(scripts.find("'o''brien@corp.example'"), std::string::npos) << scripts;
    EXPECT_EQ(shell.ExportMailbox(kExchange2013, spec, false, false, error), kPowerShellNoRelease);
    // When the runner leaves no text of its own, the reason is made from its result number, so the
    // error is not left empty.
    EXPECT_EQ(error, "failed (-5)");

    Registry(-1);
    // The same object said true at the start of the test, so the registry is read on each question
    // and the answer is not remembered.
    EXPECT_FALSE(shell.IsInstalled());
    EXPECT_EQ(shell.ConfigureJournalMailbox(kExchange2010, "journal@corp.example", error), kPowerShellUnavailable);
    EXPECT_FALSE(error.empty());
}

}  // namespace
