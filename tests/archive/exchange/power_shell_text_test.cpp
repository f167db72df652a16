// The Exchange shell's script texts: golden texts of every builder, the
// folder and subject translation as a table, and values from settings or
// the directory that try to add commands staying inside their literals.
#include "archive/exchange/power_shell_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using Rules = std::vector<std::string>;

// A local time as seconds.
time_t LocalTime(int year, int month, int day, int hour, int minute)
{
    // Value initialisation zeroes the fields not set below, such as the seconds. The year counts
    // from 1900 and the month from 0, so March 2011 is stored as 111 and 2.
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    // A negative value makes mktime work out from the local zone's rules whether summer time
    // applies, so the given hour stays the hour on the clock.
    when.tm_isdst = -1;
    // The fields are read as local time, so the dates expected in the scripts below do not depend
    // on the time zone the tests run in.
    return mktime(&when);
}

TEST(PowerShellText, LiteralsDoubleEveryQuoteTheShellReads)
{
    EXPECT_EQ(PowerShellLiteral("journal"), "'journal'");
    // The inner quote is doubled first and the whole then wrapped, so seven characters become ten.
    EXPECT_EQ(PowerShellLiteral("O'Brien"), "'O''Brien'");
    // An empty value still gives a pair of quotes. With nothing there, the shell would take the
    // next word of the command as the parameter's value.
    EXPECT_EQ(PowerShellLiteral(""), "''");
    // A double quote and "$(...)" are plain text inside single quotes.
    EXPECT_EQ(PowerShellLiteral("a\"$(rm)b"), "'a\"$(rm)b'");
    // U+2019 ends a single-quoted string as ' does.
    EXPECT_EQ(PowerShellLiteral("x\xE2\x80\x99; Remove-Mailbox y"), "'x\xE2\x80\x99\xE2\x80\x99; Remove-Mailbox y'");
    // Month, day and minute are padded to two digits and the hour is not: 9:05 on 7 March gives
    // 03/07/2011 9:05, month first.
    EXPECT_EQ(PowerShellDate(LocalTime(2011, 3, 7, 9, 5)), "'03/07/2011 9:05'");
}

TEST(PowerShellText, FolderAndSubjectListsAsTheShellTakesThem)
{
    struct Case {
        int32_t version;
        Rules rules;
        // Null asks for a folder list, quoted names joined by commas. A name asks for a filter on
        // that property, -like conditions joined by -or: SUB(invoice) becomes (Subject -like
        // '*invoice*').
        const char* property;
        // How many slashes go before a bare folder name: projects gives 'Projects' with a capital
        // and one slash at 1, two at 2. Names with a slash further in, such as /a/b, stay as they
        // are.
        int depth;
        // 0 means that a rule could not be put into the shell's terms, not that the text is empty.
        // SUB(a), WILD(b*), SUB(c) stops at the second rule and keeps '/A', while REG(b.*) in its
        // place is left out and the list goes on to '/C'.
        int result;
        // Null where the text is not compared, as in the refused subject filters, for which the
        // result alone counts.
        const char* text;
    } const cases[] = {
        // Folder lists.
        {kExchange2007, {"WILD(/Inbox/*)", "SUB(/Sent Items)"}, nullptr, 1, 1, "'/Inbox/*','/Sent Items'"},
        {kExchange2010, {"SUB(Inbox)"}, nullptr, 0, 1, "'#inbox#'"},
        // The shell's name replaces the whole text, which then no longer
        // ends with "*": nothing.
        {kExchange2010, {"WILD(/Inbox/*)"}, nullptr, 0, 1, ""},
        {kExchange2007, {"SUB(projects)"}, nullptr, 1, 1, "'/Projects'"},
        {kExchange2007, {"SUB(projects)"}, nullptr, 2, 1, "'//Projects'"},
        {kExchange2007, {"CMP(/ab)"}, nullptr, 2, 1, "'//ab'"},
        {kExchange2007, {"CMP(/a/b)"}, nullptr, 2, 1, "'/a/b'"},
        {kExchange2010, {"cmp(ARCHIVE)"}, nullptr, 0, 1, "'Archive'"},
        {kExchange2010, {"SUB(Reports/)"}, nullptr, 0, 1, "'Reports/*'"},
        {kExchange2010, {"sub(Junk Email)"}, nullptr, 0, 1, "'#junkemail#'"},
        {kExchange2007, {"plain folder"}, nullptr, 1, 1, "'plain folder'"},
        {kExchange2007, {"WILD(*x)"}, nullptr, 1, 0, ""},
        {kExchange2007, {"SUB(a)", "WILD(b*)", "SUB(c)"}, nullptr, 1, 0, "'/A'"},
        {kExchange2007, {"SUB(a)", "REG(b.*)", "SUB(c)"}, nullptr, 1, 0, "'/A','/C'"},
        {kExchange2007, {"SUB(a)", "WILD(b)"}, nullptr, 1, 1, "'/A'"},
        {kExchange2007, {"noopen)"}, nullptr, 1, 1, ""},
        {kExchange2007, {}, nullptr, 1, 1, ""},
        // Subject filters.
        {kExchange2010, {"SUB(invoice)", "WILD(report*)"}, "Subject", 0, 1,
         "((Subject -like '*invoice*') -or (Subject -like 'report*'))"},
        {kExchange2010, {"CMP(Weekly)"}, "Subject", 0, 1, "(Subject -like 'Weekly')"},
        {kExchange2010, {"quarterly"}, "Subject", 0, 1, "(Subject -like 'quarterly')"},
        {kExchange2010, {"SUB(it's)"}, "Subject", 0, 1, "(Subject -like '*it''s*')"},
        {kExchange2010, {"WILD(re?ort)"}, "Subject", 0, 0, nullptr},
        {kExchange2010, {"SUB(a)", "word(b)"}, "Subject", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The text starts filled, so a builder that appends to it, or returns early without
        // clearing it, fails the rows that expect an empty text.
        std::string text = "left over";
        EXPECT_EQ(BuildFolderFilter(c.version, &c.rules, text, c.property, c.depth), c.result)
            << c.rules.size() << " " << (c.rules.empty() ? "" : c.rules[0]);
        if (c.text)
            EXPECT_EQ(text, c.text) << (c.rules.empty() ? "" : c.rules[0]);
    }
    std::string text = "left over";
    // A missing list differs from an empty one: the empty list in the table gives 1, the null
    // pointer gives 0. Both leave the text empty.
    EXPECT_EQ(BuildFolderFilter(kExchange2010, nullptr, text, nullptr, 0), 0);
    EXPECT_EQ(text, "");
}

TEST(PowerShellText, BuildersWriteTheirScripts)
{
    EXPECT_EQ(AnonymousRelayScript(true, "*Default*"),
              "Get-ReceiveConnector '*Default*' | Add-ADPermission -User \"NT AUTHORITY\\ANONYMOUS LOGON\" "
              "-ExtendedRights \"ms-Exch-SMTP-Accept-Any-Sender\";Get-ReceiveConnector '*Default*' | "
              "Add-ADPermission -User \"NT AUTHORITY\\ANONYMOUS LOGON\" -ExtendedRights \"ms-Exch-SMTP-Submit\"\n");
    // The removing script is checked by its parts. The first and last place of Remove-ADPermission
    // differ just when it occurs at least twice, once for each of the two rights granted above.
    std::string removing = AnonymousRelayScript(false, "*Default*");
    EXPECT_EQ(removing.find("Add-"), std::string::npos);
    EXPECT_NE(removing.find("Remove-ADPermission"), removing.rfind("Remove-ADPermission"));

    std::vector<std::string> journal2010 = JournalMailboxScripts(kExchange2010, "journal");
    // An ASSERT, because the next check indexes the vector and would read past its end if no
    // script came back.
    ASSERT_EQ(journal2010.size(), 1u);
    EXPECT_EQ(journal2010[0],
              "Set-Mailbox 'journal' -AcceptMessagesOnlyFromSendersOrMembers \"Microsoft Exchange\" "
              "-RequireSenderAuthenticationEnabled:$true; Set-Mailbox 'journal' -UseDatabaseQuotaDefaults:$false "
              "-IssueWarningQuota unlimited -ProhibitSendQuota unlimited -ProhibitSendReceiveQuota unlimited;"
              "Add-MailboxPermission -Identity 'journal' -User 'NT AUTHORITY\\SYSTEM' -AccessRights Fullaccess "
              "-InheritanceType all;New-JournalRule -Name \"Tarnwick Archiver Journaling\" -JournalEmailAddress "
              "'journal' -Scope Global -Enabled:$true\n");
    std::vector<std::string> journal2007 = JournalMailboxScripts(kExchange2007, "journal");
    std::vector<std::string> journal2003 = JournalMailboxScripts(kExchange2003, "journal");
    ASSERT_EQ(journal2007.size(), 4u);
    ASSERT_EQ(journal2003.size(), 4u);
    EXPECT_EQ(journal2007[1],
              "Set-Mailbox 'journal' -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited -ProhibitSendQuota "
              "unlimited -ProhibitSendReceiveQuota unlimited -RetainDeletedItemsFor 00.00:00:00 "
              "-UseDatabaseRetentionDefaults $false\n");
    // The second script for 2003 is the one that carries the retention options for 2007, and here
    // it has to do without them.
    EXPECT_EQ(journal2003[1].find("Retain"), std::string::npos);
    EXPECT_EQ(journal2007[3], "set-mailboxdatabase -identity \"Mailbox Database\" -journalrecipient 'journal'\n");

    ReceiveConnectorSpec connector{"TarnwickConnector", "127.0.0.1", 2500, "127.0.0.1, 10.0.0.0/8", "mx.example.com",
                                   "EX1", false};
    EXPECT_EQ(ReceiveConnectorScript(connector),
              "New-ReceiveConnector -Name 'TarnwickConnector' -usage Custom -Bindings '127.0.0.1:2500' -fqdn "
              "'mx.example.com' -RemoteIPRanges '127.0.0.1','10.0.0.0/8' -server 'EX1' -permissiongroups "
              "AnonymousUsers\nGet-ReceiveConnector 'TarnwickConnector' | Add-ADPermission -User \"NT "
              "AUTHORITY\\ANONYMOUS LOGON\" -ExtendedRights \"ms-Exch-SMTP-Accept-Any-Recipient\"");
    // A trusted connector joins another permission group, gains an authentication option and needs
    // no second command for the anonymous right. The two emptied fields must take their options
    // with them and not leave -fqdn '' behind.
    connector.trusted = true;
    connector.fqdn.clear();
    connector.server.clear();
    EXPECT_EQ(ReceiveConnectorScript(connector),
              "New-ReceiveConnector -Name 'TarnwickConnector' -usage Custom -Bindings '127.0.0.1:2500' -RemoteIPRanges "
              "'127.0.0.1','10.0.0.0/8' -permissiongroups ExchangeServers -AuthMechanism 'TLS, ExternalAuthoritative'");
}

TEST(PowerShellText, MailboxExportsForBothReleases)
{
    // The export spec keeps only pointers to these lists, so they have to outlive each script
    // built from it.
    const Rules folders{"WILD(/Inbox/*)", "SUB(/Sent Items)"};
    const Rules excluded{"SUB(Junk)"};
    const Rules subjects{"SUB(invoice)"};
    const Rules unwanted{"WILD(spam*)"};
    MailboxExportSpec spec;
    spec.mailbox = "anna";
    spec.pstPath = "C:\\export\\anna 2011.pst";
    spec.start = LocalTime(2011, 1, 2, 8, 30);
    spec.folderIncludes = &folders;
    spec.folderExcludes = &excluded;
    EXPECT_EQ(ExportMailbox2007Script(spec, false),
              "Export-Mailbox -Identity 'anna' -PSTFolderPath 'C:\\export\\anna 2011.pst' -confirm:$false -StartDate "
              "'01/02/2011 8:30' -ExcludeFolders '/Junk' -IncludeFolders '/Inbox/*','/Sent Items'\n");
    // With true the PST path gives way to -DeleteContent, while date and folders stay the same, so
    // that what is deleted matches what the first script exported.
    EXPECT_EQ(ExportMailbox2007Script(spec, true),
              "Export-Mailbox -Identity 'anna' -confirm:$false -StartDate '01/02/2011 8:30' -ExcludeFolders '/Junk' "
              "-IncludeFolders '/Inbox/*','/Sent Items' -DeleteContent:$true\n");

    spec.folderIncludes = nullptr;
    spec.folderExcludes = nullptr;
    spec.minimumSize = 10;
    spec.maximumSize = 2000;
    spec.subjectExcludes = &unwanted;
    // The request has a fixed name, so the script removes an earlier request of that name before
    // it makes the new one. The start date is applied to both Received and Sent, and the excluded
    // subject is negated with -not.
    EXPECT_EQ(ExportRequest2010Script(spec),
              "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Get-MailboxExportRequest -Name "
              "'TarnwickExport0' | Remove-MailboxExportRequest -Confirm:$false; New-MailboxExportRequest -Mailbox "
              "'anna' -Name 'TarnwickExport0' -ContentFilter {((Received  -gt '01/02/2011 8:30') -and (Sent -gt "
              "'01/02/2011 8:30')) -and (Size  -gt 10) -and (Size  -lt 2000000) -and  -not (Subject -like "
              "'spam*')} -ExcludeDumpster:$true  -FilePath 'C:\\export\\anna 2011.pst'\n");

    // Sizes alone make no filter; an include list that is all "*" names no
    // folders.
    MailboxExportSpec sized;
    sized.mailbox = "anna";
    sized.pstPath = "out.pst";
    sized.minimumSize = 10;
    const Rules everything{"*"};
    sized.folderIncludes = &everything;
    EXPECT_EQ(ExportRequest2010Script(sized),
              "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Get-MailboxExportRequest -Name "
              "'TarnwickExport0' | Remove-MailboxExportRequest -Confirm:$false; New-MailboxExportRequest -Mailbox "
              "'anna' -Name 'TarnwickExport0' -ExcludeDumpster:$true  -FilePath 'out.pst'\n");
    // A subject rule brings the filter into being, and the minimum size that was left out just
    // above now comes in with it.
    sized.subjectIncludes = &subjects;
    EXPECT_NE(ExportRequest2010Script(sized).find("-ContentFilter {(Size  -gt 10) -and (Subject -like '*invoice*')}"),
              std::string::npos);

    std::vector<std::string> rights = MailboxRightsScripts(kExchange2007, "anna");
    ASSERT_EQ(rights.size(), 2u);
    EXPECT_EQ(rights[1], "Add-MailboxPermission -identity 'anna' -Accessrights FULLACCESS -User 'NT AUTHORITY\\SYSTEM'\n");
    ASSERT_EQ(MailboxRightsScripts(kExchange2010, "anna").size(), 1u);
}

// The script with its single-quoted strings taken out, as the shell reads
// them ('' inside one stands for a quote).
std::string OutsideLiterals(const std::string& script)
{
    std::string outside;
    bool inside = false;
    for (size_t at = 0; at < script.size(); ++at) {
        if (script[at] != '\'') {
            if (!inside)
                outside += script[at];
            continue;
        }
        // Two quotes in a row within a string stand for one quote, so the string stays open and
        // both are skipped. 'O''Brien' leaves "__", one mark for each end.
        if (inside && at + 1 < script.size() && script[at + 1] == '\'') {
            ++at;
            continue;
        }
        inside = !inside;
        // The mark keeps the text on both sides of a string apart: a'x'b gives a__b and not ab, so
        // taking a string out cannot form a new word.
        outside += '_';
    }
    return outside;
}

TEST(PowerShellText, ValuesFromTheDirectoryCannotAddCommands)
{
    // Names that would close a double-quoted or bare value and start a
    // command of their own.
    for (const std::string& hostile : {std::string("x\"; Remove-Everything -Identity ceo; $a='"),
                                      std::string("x'; Remove-Everything -Identity ceo; '"),
                                      std::string("x $(Remove-Everything -Identity ceo)")}) {
        // Wrapped as a rule, the hostile name also passes through the folder and subject
        // translation, not just through the plain quoting.
        const Rules folders{"SUB(" + hostile + ")"};
        MailboxExportSpec spec{hostile, 0, 0, 0, 0, &folders, &folders, &folders, &folders, hostile};
        // A start other than 0 adds a date condition, so the hostile lists are tested next to one.
        spec.start = 1;
        for (const std::string& script :
             {AnonymousRelayScript(true, hostile), JournalMailboxScripts(kExchange2010, hostile)[0],
              JournalMailboxScripts(kExchange2007, hostile)[3], ExportMailbox2007Script(spec, false),
              ExportRequest2010Script(spec), MailboxRightsScripts(kExchange2010, hostile)[0],
              ReceiveConnectorScript({hostile, hostile, 25, hostile, hostile, hostile, false}),
              MailboxItemsScript(hostile, hostile, hostile, {hostile, false}, hostile)}) {
            // The second check is needed beside the first: a builder that simply dropped the value
            // would leave nothing outside the strings either.
            EXPECT_EQ(OutsideLiterals(script).find("Remove-Everything"), std::string::npos) << script;
            EXPECT_NE(script.find("Remove-Everything"), std::string::npos) << script;
        }
    }
}

TEST(PowerShellText, FolderItemsOfDeletesAndMoves)
{
    // The flag says whether subfolders are included. A trailing slash sets it and is cut off, so
    // Old/ gives Old with true. Empty names are skipped, and a "*" anywhere empties the whole
    // list, even beside Inbox, so that no delete or move reaches every folder.
    struct Case {
        Rules folders;
        std::vector<std::pair<std::string, bool>> items;
    } const cases[] = {
        {{"WILD(/Inbox/)"}, {{"Inbox", true}}},
        {{"Projects", "", "SUB(/Archive)", "Old/"}, {{"Projects", false}, {"/Archive", false}, {"Old", true}}},
        {{"*"}, {}},
        {{"Inbox", "*"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<MailboxFolderItem> items = MailboxFolderItems(&c.folders);
        ASSERT_EQ(items.size(), c.items.size()) << (c.folders.empty() ? "" : c.folders[0]);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].folder, c.items[i].first);
            EXPECT_EQ(items[i].withSubfolders, c.items[i].second);
        }
    }
    EXPECT_TRUE(MailboxFolderItems(nullptr).empty());
    // The leading dot runs the script file in the shell's current scope. The item's flag becomes
    // the -ProcessSubFolders switch at the end.
    EXPECT_EQ(MailboxItemsScript("/w/ps/MoveItems.ps1", "/w/ps/Microsoft.Exchange.WebServices.dll", "anna",
                                 {"Inbox", true}, "Archive"),
              ". '/w/ps/MoveItems.ps1' -EWSManagedApiPath '/w/ps/Microsoft.Exchange.WebServices.dll' -Mailbox 'anna' "
              "-SourceFolder 'Inbox' -TargetFolder 'Archive' -impersonate $true  -ProcessSubFolders $true\n");
}

}  // namespace
