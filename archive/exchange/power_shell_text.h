// The texts of the Exchange Management Shell scripts the system runs: every
// value that comes from settings or the directory (mailbox, connector and
// folder names, addresses, paths, dates) enters a script only as a
// single-quoted PowerShell literal, so that no value can add a command.
#pragma once

#include "mailcore/exchange/exchange_access.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// value as a single-quoted literal: its single quotes (and the typographic
// ones PowerShell also takes as quotes) doubled.
std::string PowerShellLiteral(std::string_view value);

// A time (seconds since 1970) in local time as the shell's filters read it,
// "MM/DD/YYYY H:MM", as a literal.
std::string PowerShellDate(time_t when);

// A rule list (the Archiver's folder or subject restrictions: plain texts or
// terms such as "WILD(/Inbox/*)") as the shell's folder list or, with a
// property name, as a "-like" filter over that property. version is the
// Exchange release; slashDepth (0 to 2) how many "/" go before a folder
// name of the first level. Returns 1 with the text in out when the list could
// be expressed whole; 0 when a term could not be (a folder list then holds
// the terms that could, a filter is not to be used); a null list gives 0
// and an empty out.
int BuildFolderFilter(int32_t version, const std::vector<std::string>* rules, std::string& out,
                      const char* property, int slashDepth);

// The two commands that add (or remove) anonymous submission on the
// receive connectors matching connector.
std::string AnonymousRelayScript(bool add, std::string_view connector);

// The scripts that make mailbox a journal mailbox, run one after another:
// one for Exchange 2010, four for the other releases.
std::vector<std::string> JournalMailboxScripts(int32_t version, std::string_view mailbox);

// A receive connector for this system's own use.
struct ReceiveConnectorSpec {
    std::string name;
    std::string bindingAddress;
    int32_t port = 0;
    std::string remoteRanges;  // addresses or ranges separated by ","
    std::string fqdn;          // empty: not given
    std::string server;        // empty: not given
    bool trusted = false;
};
std::string ReceiveConnectorScript(const ReceiveConnectorSpec& spec);

// What a mailbox export takes: the mailbox, the time range (0: open), the
// size range in KB (0: none), the restriction lists (null: none) and the
// PST file written.
struct MailboxExportSpec {
    std::string mailbox;
    time_t start = 0;
    time_t end = 0;
    int64_t minimumSize = 0;
    int64_t maximumSize = 0;
    const std::vector<std::string>* subjectIncludes = nullptr;
    const std::vector<std::string>* subjectExcludes = nullptr;
    const std::vector<std::string>* folderIncludes = nullptr;
    const std::vector<std::string>* folderExcludes = nullptr;
    std::string pstPath;
};
// The scripts that grant the service account the rights an export needs.
std::vector<std::string> MailboxRightsScripts(int32_t version, std::string_view mailbox);
// The export script of Exchange 2007 (Export-Mailbox); with deleting set,
// the one that deletes what it exported instead.
std::string ExportMailbox2007Script(const MailboxExportSpec& spec, bool deleting);
// The export request of Exchange 2010.
std::string ExportRequest2010Script(const MailboxExportSpec& spec);

// One folder of a mailbox handed to the Exchange Web Services scripts.
struct MailboxFolderItem {
    std::string folder;
    bool withSubfolders = false;
};
// The folders a delete or move names: rule terms reduced to their text,
// empty entries and "*" passed over, a trailing "/" meaning the folder with
// its subfolders. Empty when the list names no single folder, including a
// list holding "*" (the whole mailbox).
std::vector<MailboxFolderItem> MailboxFolderItems(const std::vector<std::string>* folders);
// The call of the delete script (target empty) or the move script for one
// folder.
std::string MailboxItemsScript(std::string_view scriptPath, std::string_view libraryPath, std::string_view mailbox,
                               const MailboxFolderItem& item, std::string_view target);
