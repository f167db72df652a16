/*
 * Builds the command texts for the Exchange shell and turns the Archiver's rule lists into folder
 * lists and filters the shell can read; nothing here runs a command. PowerShellLiteral is the base
 * of it all: the script builders pass the names, paths, dates and folder terms they are given
 * through it. The two export builders call BuildFolderFilter, which splits a rule into kind and
 * text and leaves the wording to PropertyTerm or FolderTerm. Release differences are settled here,
 * by the version argument or by a builder of its own for a release. Deletes and moves take another
 * path: MailboxFolderItems reduces the rules to folders, and MailboxItemsScript writes one call
 * for each.
 */
#include "archive/exchange/power_shell_text.h"

#include "foundation/rules/rule_kind.h"
#include "foundation/text/ascii_case.h"

#include <cctype>
#include <cstring>

std::string PowerShellLiteral(std::string_view value)
{
    // PowerShell also closes a single-quoted string at the typographic
    // quotes U+2018, U+2019, U+201A and U+201B; doubled, each stands for
    // itself as a plain one does.
    static const std::string_view kTypographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
    // The quotes that enclose the literal are added here, so callers add none of their own:
    // O'Brien comes back as 'O''Brien'.
    std::string out = "'";
    for (size_t at = 0; at < value.size(); ++at) {
        if (value[at] == '\'') {
            out += "''";
            continue;
        }
        bool typographic = false;
        for (std::string_view quote : kTypographic) {
            // substr stops at the end of value, so a quote cut short there compares unequal and
            // its bytes are copied as they are.
            if (value.substr(at, quote.size()) == quote) {
                out.append(quote).append(quote);
                // The loop adds one more, so a three-byte quote moves at by three in all and its
                // last bytes are not copied again.
                at += quote.size() - 1;
                typographic = true;
                break;
            }
        }
        if (!typographic)
            out += value[at];
    }
    return out + "'";
}

std::string PowerShellDate(time_t when)
{
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900. The hour is not padded but the minute is: 5
    // March 2024, seven minutes past nine, gives '03/05/2024 9:07'.
    snprintf(text, sizeof text, "%02d/%02d/%d %d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
             local.tm_hour, local.tm_min);
    return PowerShellLiteral(text);
}

namespace {

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test must come first: with a suffix longer than text the subtraction would wrap
    // round and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The shell's names of the well-known folders, tested in this order, each
// on what the one before left.
constexpr std::pair<const char*, const char*> kWellKnownFolders[] = {
    {"Inbox", "#Inbox#"},
    {"SentItems", "#SentItems#"},
    {"DeletedItems", "#DeletedItems#"},
    {"Sent Items", "#SentItems#"},
    {"Deleted Items", "#DeletedItems#"},
    {"Calendar", "#Calendar#"},
    {"Contacts", "#Contacts#"},
    {"Journal", "#Journal#"},
    {"Drafts", "#Drafts#"},
    {"Tasks", "#Tasks#"},
    {"Notes", "#Notes#"},
    {"JunkEmail", "#JunkEmail#"},
    {"Junk Email", "#JunkEmail#"},
    {"Voicemail", "#Voicemail#"},
    {"Fax", "#Fax#"},
    {"Conflicts", "#Conflicts#"},
    {"SyncIssues", "#SyncIssues#"},
    {"LocalFailures", "#LocalFailures#"},
    {"ServerFailures", "#ServerFailures#"},
};

std::string Capitalised(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // toupper and tolower are undefined for negative values, which bytes above 127 can be as
        // plain char.
        unsigned char c = static_cast<unsigned char>(text[i]);
        text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return text;
}

// A first-level folder name with its leading slashes, first letter
// upper-cased and the rest lower-cased.
std::string NameForm(const std::string& text, int slashDepth)
{
    // Depth 1 turns "projects" into '/Projects', depth 2 into '//Projects', and depth 0 adds no
    // slash.
    std::string name = slashDepth >= 1 ? (slashDepth == 2 ? "//" : "/") : "";
    return PowerShellLiteral(name + Capitalised(text));
}

// A folder path as given, a "/" put before it for depth 2 unless it has one.
std::string PathForm(const std::string& text, int slashDepth)
{
    std::string path = slashDepth == 2 && (text.size() < 3 || text[2] != '/') ? "/" : "";
    return PowerShellLiteral(path + text);
}

// Unusable marks kinds that are known but have no form in the shell, and makes the whole list
// count as not expressed. Other is any name not in KindOf's table, and adds no text without
// failing the list.
enum class TermKind { Cmp, Sub, Wild, Unusable, Other };

// Matches the whole name and its case, so "Sub" is Other although "sub" and "SUB" are both known.
// name must not be null, since strcmp reads it.
TermKind KindOf(const char* name)
{
    struct Named {
        const char* name;
        TermKind kind;
    } static const kKinds[] = {{"cmp", TermKind::Cmp},   {"CMP", TermKind::Cmp},       {"sub", TermKind::Sub},
                               {"SUB", TermKind::Sub},   {"wild", TermKind::Wild},     {"WILD", TermKind::Wild},
                               {"reg", TermKind::Unusable}, {"REG", TermKind::Unusable}, {"BOOL", TermKind::Unusable},
                               {"word", TermKind::Unusable}, {"WORD", TermKind::Unusable}};
    for (const Named& named : kKinds)
        if (std::strcmp(named.name, name) == 0)
            return named.kind;
    return TermKind::Other;
}

// What one entry adds; false when the list cannot be expressed, with stop
// set when no further entry is to be read.
struct EntryText {
    // For a folder this is a finished literal; for a property it is the bare pattern, which
    // BuildFolderFilter quotes itself.
    std::string text;
    bool usable = true;
    bool stop = false;
};

// Gives the pattern for one "-like" test. SUB(invoice) becomes *invoice*, so it matches anywhere
// in the property, while CMP and WILD texts go in as they stand.
EntryText PropertyTerm(TermKind kind, const std::string& text)
{
    switch (kind) {
    case TermKind::Cmp:
        return {text};
    case TermKind::Sub:
        return {"*" + text + "*"};
    case TermKind::Wild:
        if (text.find('?') != std::string::npos)
            return {"", false, true};
        return {text};
    case TermKind::Unusable:
        // Sets stop, since a filter with one term missing is of no use and reading on would gain
        // nothing.
        return {"", false, true};
    case TermKind::Other:
        break;
    }
    return {};
}

// Gives one entry of a folder list as a finished literal. A text that starts with "/" is taken as
// a path and keeps its case; anything else is taken as a folder name and is recased. slashDepth
// has no effect on a CMP name for Exchange 2010.
EntryText FolderTerm(int32_t version, TermKind kind, std::string text, int slashDepth)
{
    switch (kind) {
    case TermKind::Cmp:
        if (!text.empty() && text[0] == '/')
            return {PathForm(text, slashDepth)};
        // With depth 1, CMP(projects) gives 'Projects' for Exchange 2010 and '/Projects' for the
        // other releases.
        return {version == kExchange2010 ? PowerShellLiteral(Capitalised(text)) : NameForm(text, slashDepth)};
    case TermKind::Sub:
        if (version == kExchange2010 && EndsWith(text, "/"))
            text += "*";
        return {!text.empty() && text[0] == '/' ? PathForm(text, slashDepth) : NameForm(text, slashDepth)};
    case TermKind::Wild:
        if (!text.empty() && text[0] == '*')
            return {"", false, true};
        if (!EndsWith(text, "*"))
            return {};
        if (EndsWith(text, "/*"))
            return {PowerShellLiteral(text)};
        return {"", false, true};
    case TermKind::Unusable:
        // Does not stop, unlike the same kind in PropertyTerm: the folders that follow are still
        // collected, because a caller may use a partial folder list.
        return {"", false, false};
    case TermKind::Other:
        break;
    }
    return {};
}

}  // namespace

int BuildFolderFilter(int32_t version, const std::vector<std::string>* rules, std::string& out,
                      const char* property, int slashDepth)
{
    // Callers use one string for several lists in turn, so text from the list before must not
    // survive, not even when rules is null.
    out.clear();
    if (!rules)
        return 0;
    // The outer brackets make several terms one operand, so that a caller can put " -not " or "
    // -and " before the whole. A single term already has brackets of its own.
    const bool grouped = property && rules->size() > 1;
    if (grouped)
        out += "(";
    int result = 1;
    for (size_t i = 0; i < rules->size(); ++i) {
        std::string text = (*rules)[i];
        TermKind kind = TermKind::Cmp;
        bool term = EndsWith(text, ")");
        if (term) {
            text.pop_back();
            size_t open = text.find('(');
            // Without an opening bracket there is no kind to look up, so the entry counts as Other
            // with an empty text.
            kind = open == std::string::npos ? TermKind::Other : KindOf(GetRuleTermKind(text.c_str(), 0));
            text = open == std::string::npos ? "" : text.substr(open + 1);
        }
        EntryText entry;
        if (!term) {
            // A plain text stands for itself.
            entry.text = property ? text : PowerShellLiteral(text);
        } else if (property) {
            entry = PropertyTerm(kind, text);
        } else {
            if (version == kExchange2010) {
                // The slash goes before the table is tried, because the names there have none.
                if (!text.empty() && text[0] == '/')
                    text.erase(0, 1);
                for (const auto& [name, shellName] : kWellKnownFolders)
                    if (AsciiStartsWithNoCase(text, name))
                        text = shellName;
            }
            entry = FolderTerm(version, kind, text, slashDepth);
        }
        if (!entry.usable) {
            // Once 0, the result stays 0, whatever the later entries give. Stopping leaves the
            // earlier terms in out.
            result = 0;
            if (entry.stop)
                break;
            continue;
        }
        if (property) {
            out += "(";
            out += property;
            out += " -like ";
            out += PowerShellLiteral(entry.text);
            out += ")";
            // Subjects a and b give ((Subject -like 'a') -or (Subject -like 'b')). The position
            // alone can decide about the "-or", because a property term that cannot be used ends
            // the loop.
            if (i + 1 < rules->size())
                out += " -or ";
        } else {
            out += entry.text;
            // An entry without text adds no comma, so two never meet. One may still be left at the
            // end when the entries after it add nothing, and is removed below the loop.
            if (i + 1 < rules->size() && !out.empty() && !entry.text.empty())
                out += ",";
        }
    }
    if (!property && EndsWith(out, ","))
        out.pop_back();
    // Returns before the group is closed, so a filter left in out may lack its last bracket and
    // would not parse.
    if (result == 0)
        return 0;
    if (grouped)
        out += ")";
    return result;
}

namespace {

// The double quotes are part of the script text: the account name holds a space and has to reach
// the shell as one argument.
constexpr char kAnonymousLogon[] = "\"NT AUTHORITY\\ANONYMOUS LOGON\"";

}  // namespace

std::string AnonymousRelayScript(bool add, std::string_view connector)
{
    const std::string verb = add ? "Add" : "Remove";
    // head is a whole pipeline up to the name of the right. It is used twice, since each right is
    // given or taken by a command of its own, the two joined by ";" on one line.
    const std::string head = "Get-ReceiveConnector " + PowerShellLiteral(connector) + " | " + verb +
                             "-ADPermission -User " + kAnonymousLogon + " -ExtendedRights ";
    return head + "\"ms-Exch-SMTP-Accept-Any-Sender\";" + head + "\"ms-Exch-SMTP-Submit\"\n";
}

std::vector<std::string> JournalMailboxScripts(int32_t version, std::string_view mailbox)
{
    // Already a literal, quotes included, so the scripts below join it in without adding quotes
    // round it.
    const std::string box = PowerShellLiteral(mailbox);
    if (version == kExchange2010)
        return {"Set-Mailbox " + box +
                " -AcceptMessagesOnlyFromSendersOrMembers \"Microsoft Exchange\" -RequireSenderAuthenticationEnabled:$true; "
                "Set-Mailbox " + box +
                " -UseDatabaseQuotaDefaults:$false -IssueWarningQuota unlimited -ProhibitSendQuota unlimited "
                "-ProhibitSendReceiveQuota unlimited;"
                "Add-MailboxPermission -Identity " + box +
                " -User 'NT AUTHORITY\\SYSTEM' -AccessRights Fullaccess -InheritanceType all;"
                "New-JournalRule -Name \"Tarnwick Archiver Journaling\" -JournalEmailAddress " + box +
                " -Scope Global -Enabled:$true\n"};
    // The order of the list is the order of the run. Exchange 2007 also gets the two retention
    // switches in the second script; the other releases that come here do not.
    return {
        "Set-Mailbox " + box + " -AcceptMessagesOnlyFrom \"Microsoft Exchange\" -RequireSenderAuthenticationEnabled $true\n",
        "Set-Mailbox " + box +
            " -UseDatabaseQuotaDefaults $false -IssueWarningQuota unlimited -ProhibitSendQuota unlimited "
            "-ProhibitSendReceiveQuota unlimited" +
            (version == kExchange2007 ? " -RetainDeletedItemsFor 00.00:00:00 -UseDatabaseRetentionDefaults $false\n"
                                      : "\n"),
        "Add-MailboxPermission -Identity " + box +
            " -User 'NT AUTHORITY\\SYSTEM' -AccessRights Fullaccess -InheritanceType all\n",
        "set-mailboxdatabase -identity \"Mailbox Database\" -journalrecipient " + box + "\n",
    };
}

std::string ReceiveConnectorScript(const ReceiveConnectorSpec& spec)
{
    const std::string name = PowerShellLiteral(spec.name);
    std::string script = "New-ReceiveConnector -Name " + name + " -usage Custom -Bindings " +
                         PowerShellLiteral(spec.bindingAddress + ":" + std::to_string(spec.port));
    // An empty fqdn leaves the switch out altogether, since a switch followed by '' would hand the
    // shell an empty name. server is treated the same way below.
    if (!spec.fqdn.empty())
        script += " -fqdn " + PowerShellLiteral(spec.fqdn);
    // Each range a literal of its own, so the shell gets a list.
    std::string ranges;
    // For the last range comma is set to the size, so at becomes size + 1 and the loop ends. "a,
    // b,,c" gives 'a','b','c': spaces round a range are trimmed and empty ranges dropped.
    for (size_t at = 0; at <= spec.remoteRanges.size();) {
        size_t comma = spec.remoteRanges.find(',', at);
        if (comma == std::string::npos)
            comma = spec.remoteRanges.size();
        std::string_view range = std::string_view(spec.remoteRanges).substr(at, comma - at);
        while (!range.empty() && range.front() == ' ')
            range.remove_prefix(1);
        while (!range.empty() && range.back() == ' ')
            range.remove_suffix(1);
        if (!range.empty())
            ranges += (ranges.empty() ? "" : ",") + PowerShellLiteral(range);
        at = comma + 1;
    }
    script += " -RemoteIPRanges " + ranges;
    if (!spec.server.empty())
        script += " -server " + PowerShellLiteral(spec.server);
    if (spec.trusted)
        return script + " -permissiongroups ExchangeServers -AuthMechanism 'TLS, ExternalAuthoritative'";
    // The second command finds the new connector by its name, so it has to stand on a line after
    // the one that creates it.
    return script + " -permissiongroups AnonymousUsers\nGet-ReceiveConnector " + name +
           " | Add-ADPermission -User " + kAnonymousLogon + " -ExtendedRights \"ms-Exch-SMTP-Accept-Any-Recipient\"";
}

std::vector<std::string> MailboxRightsScripts(int32_t version, std::string_view mailbox)
{
    const std::string box = PowerShellLiteral(mailbox);
    // Exchange 2007 grants the rights to the SYSTEM account in two scripts. The other releases get
    // one script that names $env:UserName, which the shell fills in with the account it runs
    // under.
    if (version == kExchange2007)
        return {"Add-AdPermission -identity 'Mailbox Database' -AccessRights GenericAll -user 'NT AUTHORITY\\SYSTEM'\n",
                "Add-MailboxPermission -identity " + box + " -Accessrights FULLACCESS -User 'NT AUTHORITY\\SYSTEM'\n"};
    return {"Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; "
            "Add-AdPermission -identity 'Mailbox Database' -AccessRights GenericAll -User:$env:UserName; "
            "Add-MailboxPermission -identity (Get-User " + box +
            ").Identity -Accessrights FULLACCESS -User (Get-User $env:UserName).Identity;"
            "New-ManagementRoleAssignment -Role \"Mailbox Import Export\" -User:$env:UserName; "
            "New-ManagementRoleAssignment -Role:ApplicationImpersonation -User:$env:UserName; "
            "Add-ADPermission -Identity (Get-ExchangeServer).Identity -User $env:UserName -extendedRight "
            "ms-Exch-EPI-Impersonation; "
            "Add-ADPermission -Identity (Get-User " + box +
            ").Identity -User $env:UserName -ExtendedRights ms-Exch-EPI-May-Impersonate\n"};
}

std::string ExportMailbox2007Script(const MailboxExportSpec& spec, bool deleting)
{
    std::string script = "Export-Mailbox -Identity " + PowerShellLiteral(spec.mailbox);
    // A deleting run names no PST folder, so it writes no export file. Both forms turn off the
    // cmdlet's confirmation prompt.
    script += deleting ? " -confirm:$false" : " -PSTFolderPath " + PowerShellLiteral(spec.pstPath) + " -confirm:$false";
    // 0 means an open end, so the switch is left out instead of naming a date in 1970.
    if (spec.start)
        script += " -StartDate " + PowerShellDate(spec.start);
    if (spec.end)
        script += " -EndDate " + PowerShellDate(spec.end);
    std::string folders;
    // What an exclusion list could express is excluded even when a term of
    // it could not be.
    BuildFolderFilter(kExchange2007, spec.folderExcludes, folders, nullptr, 1);
    if (!folders.empty())
        script += " -ExcludeFolders " + folders;
    // Unlike the exclusions, an include list is used only when it was expressed whole. One that
    // comes to '*' names every folder, which is what the command does without the switch.
    if (BuildFolderFilter(kExchange2007, spec.folderIncludes, folders, nullptr, 1) && !folders.empty() &&
        folders != PowerShellLiteral("*"))
        script += " -IncludeFolders " + folders;
    if (deleting)
        script += " -DeleteContent:$true";
    return script + "\n";
}

std::string ExportRequest2010Script(const MailboxExportSpec& spec)
{
    // The request name is fixed, so a request left from an earlier run is removed before the new
    // one is made under the same name.
    std::string script =
        "Add-PSSnapin Microsoft.Exchange.Management.PowerShell.E2010; Get-MailboxExportRequest -Name 'TarnwickExport0' "
        "| Remove-MailboxExportRequest -Confirm:$false; New-MailboxExportRequest -Mailbox " +
        PowerShellLiteral(spec.mailbox) + " -Name 'TarnwickExport0'";
    std::string folders;
    BuildFolderFilter(kExchange2010, spec.folderIncludes, folders, nullptr, 0);
    if (!folders.empty() && folders != PowerShellLiteral("*"))
        script += " -IncludeFolders " + folders;
    BuildFolderFilter(kExchange2010, spec.folderExcludes, folders, nullptr, 0);
    if (!folders.empty())
        script += " -ExcludeFolders " + folders;
    if (spec.start || spec.end || spec.subjectIncludes || spec.subjectExcludes) {
        std::string filter;
        // Puts " -and " before each term but the first, so the terms below can be added in any
        // combination.
        auto add = [&filter](const std::string& term) {
            filter += (filter.empty() ? "" : " -and ") + term;
        };
        if (spec.start) {
            std::string date = PowerShellDate(spec.start);
            // Both times must lie after the start. The date is already quoted by PowerShellDate
            // and goes in as it is.
            add("((Received  -gt " + date + ") -and (Sent -gt " + date + "))");
        }
        if (spec.end) {
            std::string date = PowerShellDate(spec.end);
            add("((Received  -lt " + date + ") -and (Sent -lt " + date + "))");
        }
        if (spec.minimumSize)
            add("(Size  -gt " + std::to_string(spec.minimumSize) + ")");
        if (spec.maximumSize)
            add("(Size  -lt " + std::to_string(spec.maximumSize * 1000) + ")");
        std::string subjects;
        // A subject list that could not be expressed is left out whole, because its text may break
        // off in the middle of the group.
        if (BuildFolderFilter(kExchange2010, spec.subjectIncludes, subjects, "Subject", 0))
            add(subjects);
        // The "-not" covers the whole list, as BuildFolderFilter puts several terms in one pair of
        // brackets: -not ((Subject -like 'a') -or (Subject -like 'b')).
        if (BuildFolderFilter(kExchange2010, spec.subjectExcludes, subjects, "Subject", 0))
            add(" -not " + subjects);
        script += " -ContentFilter {" + filter + "}";
    }
    return script + " -ExcludeDumpster:$true  -FilePath " + PowerShellLiteral(spec.pstPath) + "\n";
}

std::vector<MailboxFolderItem> MailboxFolderItems(const std::vector<std::string>* folders)
{
    std::vector<MailboxFolderItem> items;
    if (!folders)
        return items;
    // Looked for before anything is collected, so a "*" anywhere in the list, even after named
    // folders, gives no items at all.
    for (const std::string& entry : *folders)
        if (entry == "*")
            return {};
    for (std::string entry : *folders) {
        // The kind before the bracket is dropped unread. SUB(/Inbox/) becomes "/Inbox/)", then
        // "/Inbox/", and ends as the folder Inbox with its subfolders.
        size_t open = entry.find('(');
        if (open != std::string::npos) {
            entry.erase(0, open + 1);
            while (!entry.empty() && entry.front() == ')')
                entry.erase(0, 1);
            while (!entry.empty() && entry.back() == ')')
                entry.pop_back();
        }
        if (entry.empty() || entry == "*")
            continue;
        MailboxFolderItem item;
        // Slashes are stripped only here, so an entry without a trailing "/" keeps a leading one.
        if (EndsWith(entry, "/")) {
            item.withSubfolders = true;
            while (!entry.empty() && entry.front() == '/')
                entry.erase(0, 1);
            while (!entry.empty() && entry.back() == '/')
                entry.pop_back();
        }
        item.folder = entry;
        // An entry of slashes alone is empty by now and names no folder.
        if (!item.folder.empty())
            items.push_back(item);
    }
    return items;
}

std::string MailboxItemsScript(std::string_view scriptPath, std::string_view libraryPath, std::string_view mailbox,
                               const MailboxFolderItem& item, std::string_view target)
{
    // The leading ". " makes PowerShell run the script file named by the literal; without it the
    // quoted path would only be a string.
    std::string script = ". " + PowerShellLiteral(scriptPath) + " -EWSManagedApiPath " +
                         PowerShellLiteral(libraryPath) + " -Mailbox " + PowerShellLiteral(mailbox) +
                         " -SourceFolder " + PowerShellLiteral(item.folder);
    if (!target.empty())
        script += " -TargetFolder " + PowerShellLiteral(target);
    return script + " -impersonate $true  -ProcessSubFolders " + (item.withSubfolders ? "$true" : "$false") + "\n";
}
