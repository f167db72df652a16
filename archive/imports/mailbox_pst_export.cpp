/*
 * Takes one mailbox through export, extraction and clean-up, using the files on disk as the record
 * of how far it got. Run looks for the completion file first and the PST file second, so a visit
 * that was cut short resumes at the step still missing. Export and Extract leave their failure
 * text in the outcome, and Run lets Dispose touch the mailbox only while that text is empty. The
 * waits go through the import source, so a stop request can end them early.
 */
#include "archive/imports/mailbox_pst_export.h"

#include "archive/exchange/exchange_shell.h"
#include "archive/imports/archive_import.h"
#include "core/logs/log.h"
#include "platform/spawn.h"
#include "archive/archive_result.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

bool ExportPathExists(const std::string& path)
{
    // With the error_code form a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code error;
    return fs::exists(path, error);
}

// The file's size; kArchiveNotFound when it is missing.
int64_t PstFileSize(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : kArchiveNotFound;
}

// Whether the file can be opened now: no other program holds it locked
// while writing it.
bool PstFileOpens(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; such a
    // file counts as not ready.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK, another holder's exclusive lock, counts as held. Other flock errors, as on
    // a file system without such locks, let the file pass.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return !held;
}

// A mailbox's folder is one name below the PST folder: a name that would
// lead elsewhere is refused.
bool MailboxFolderNameUsable(const std::string& name)
{
    // Both kinds of slash are refused, and a NUL too, because the C calls given the path would end
    // it there.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The pointer leads into the caller's list, so the export spec built from it must not outlive the
// request.
const std::vector<std::string>* RuleListOrNull(const std::vector<std::string>& list)
{
    return list.empty() ? nullptr : &list;
}

}  // namespace

// A missing file and an empty first line both give "", which Extract takes as "not written yet".
// The line "Completed\r\n" gives "Completed".
std::string PstCompletionText(const std::string& donePath)
{
    std::ifstream in(donePath);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Only the beginning counts: "completed, 3 skipped" passes, while "Complete" is one character
// short and fails.
bool PstCompleted(const std::string& text)
{
    return text.size() >= 9 && strncasecmp(text.c_str(), "Completed", 9) == 0;
}

CMailboxPstExport::CMailboxPstExport(CArchiveImport& owner, CExchangeShell& exchangeShell, std::string extractorPath,
                                     std::string working)
    : source(owner), shell(exchangeShell), extractor(std::move(extractorPath)), workingFolder(std::move(working))
{
}

bool CMailboxPstExport::DebugKept() const
{
    // Looked up anew at each call. Extract asks in order to leave out "-delete", Run in order to
    // keep the PST file afterwards.
    return ExportPathExists(workingFolder + "psdebug.txt");
}

int CMailboxPstExport::Run(const PstExportRequest& request, PstExportOutcome& outcome)
{
    outcome = {};
    if (!MailboxFolderNameUsable(request.mailbox)) {
        outcome.errorText = "Mailbox '" + request.mailbox + "' cannot name a folder";
        return kArchiveFailed;
    }
    std::string folder = request.pstFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string box = folder + request.mailbox + "/";
    std::error_code error;
    fs::create_directories(box, error);
    // Applied to a folder that was there already as well, so its mode is 0700 at each visit.
    chmod(box.c_str(), 0700);
    const std::string pst = box + "mailbox.pst";
    outcome.donePath = box + "mailbox.done";
    outcome.foldersPath = box + "mailbox/folders/";
    if (ExportPathExists(outcome.donePath)) {
        // Extracted at an earlier visit whose import was cut short.
        if (PstCompleted(PstCompletionText(outcome.donePath)))
            return 0;
        // An old failure text must go before the extractor runs again, or Extract would read it at
        // once as the new result.
        fs::remove(outcome.donePath, error);
    }

    // Stays false when the PST file was left by an earlier visit. Dispose is then skipped, since
    // the mailbox may have gained items that this file does not hold.
    bool exported = false;
    if (!ExportPathExists(pst)) {
        source.Log(kLogMessage, kLogDebug, "%s: Exporting PST", request.mailbox.c_str());
        Export(request, pst, outcome);
        exported = true;
    }
    bool completed = false;
    if (!source.IsStopRequested()) {
        if (ExportPathExists(pst)) {
            completed = Extract(request, pst, outcome);
            // A PST file whose extraction failed stays for the next visit.
            if (completed && !DebugKept())
                fs::remove(pst, error);
        } else {
            outcome.errorText += "\nMissing extracted PST file '" + pst +
                                 "': The mailbox maybe empty or you may not have Outlook installed on this machine";
        }
    }
    if (outcome.errorText.empty() && exported && completed)
        Dispose(request);
    // The file alone decides: Extract removes a completion file without a success text, so one
    // that is still here reports success.
    return ExportPathExists(outcome.donePath) ? kArchiveOk : kArchiveFailed;
}

void CMailboxPstExport::Export(const PstExportRequest& request, const std::string& pst, PstExportOutcome& outcome)
{
    if (shell.IsInstalled()) {
        MailboxExportSpec spec;
        spec.mailbox = request.mailbox;
        // With deletion the range is open at both ends. Dispose names folders but no dates, so a
        // dated export could leave out items that the deletion takes.
        spec.start = request.deleteItems ? 0 : request.from;
        spec.end = request.deleteItems ? 0 : request.to;
        spec.minimumSize = request.rules.sizeMin;
        spec.maximumSize = request.rules.sizeMax;
        spec.subjectIncludes = RuleListOrNull(request.rules.subjectInclude);
        spec.subjectExcludes = RuleListOrNull(request.rules.subjectExclude);
        spec.folderIncludes = RuleListOrNull(request.rules.foldersInclude);
        spec.folderExcludes = RuleListOrNull(request.rules.foldersExclude);
        spec.pstPath = pst;
        std::string said;
        if (shell.ExportMailbox(request.version, spec, request.from == 0, request.deleteItems, said) != 0)
            outcome.errorText = said;
    }
    source.Wait(timings.afterRequestMs);
    // Exchange writes the file after the request has returned: it is done
    // when its size holds over two looks and nothing holds it open.
    int64_t last = -1;
    // With the defaults, 7200 looks 2000 ms apart make at least four hours.
    for (int32_t check = 0; check < timings.checks; ++check) {
        if (source.Wait(timings.checkMs) || source.IsStopRequested())
            return;
        int64_t size = PstFileSize(pst);
        bool steady = size == last;
        // An unchanged size gets another pause and a further look. Sizes 500, 900, 900, 900 are
        // steady; with 500, 900, 900, 950 the wait goes on and 950 becomes the size to compare
        // with.
        if (steady) {
            if (source.Wait(timings.checkMs) || source.IsStopRequested())
                return;
            const int64_t again = PstFileSize(pst);
            steady = again == size;
            size = again;
        }
        last = size;
        // A negative size can only mean a missing file. One that stays missing ends the wait too,
        // and Run then reports it.
        if (steady && (size < 0 || PstFileOpens(pst))) {
            outcome.errorText.clear();
            return;
        }
    }
    source.Log(kLogMessage, kLogDebug, "%s: Exporting PST: Timeout", request.mailbox.c_str());
}

bool CMailboxPstExport::Extract(const PstExportRequest& request, const std::string& pst, PstExportOutcome& outcome)
{
    source.Log(kLogMessage, kLogDebug, "%s: Extracting PST", request.mailbox.c_str());
    std::vector<std::string> words = {extractor, "-pst", pst, "-outfolder", outcome.foldersPath, "-cfg",
                                      request.extractorConfig};
    if (!DebugKept())
        words.push_back("-delete");
    words.push_back("-folders");
    if (request.journal)
        words.push_back("-journal");
    words.push_back("-done");
    words.push_back(outcome.donePath);
    // These pointers lead into the strings of words, so words must not change from here until the
    // child has started.
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    SpawnOptions options;
    // The extractor's output is discarded; its result is learned from the completion file alone.
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    options.endWithParent = true;
    CChildProcess child;
    if (child.Start(argv[0], argv.data(), options) != 0) {
        outcome.errorText = "Failed to spawn PST extractor " + extractor;
        return false;
    }
    // The steady clock keeps the limit, one hour by default, unaffected by changes of the system
    // time.
    const auto began = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(timings.extractLimitMs);
    bool ended = false;
    // Until the completion file holds its text: an extractor may make the
    // file before it writes into it.
    while (PstCompletionText(outcome.donePath).empty()) {
        // An extractor that ended is given one more look for its file.
        if (ended || std::chrono::steady_clock::now() - began >= limit || source.IsStopRequested())
            break;
        // Asked after the file was read, so a text written just before the extractor ended is
        // still found by the next check of the loop, which follows without a pause.
        ended = child.Ended();
        if (!ended)
            source.Wait(timings.pollMs);
    }
    if (!ExportPathExists(outcome.donePath)) {
        // A stop is no failure: no error text is set, and the PST file stays for the next visit.
        if (source.IsStopRequested())
            return false;
        outcome.errorText = ended ? "Failed to extract PST (ended without a completion file)"
                                  : "Failed to extract PST (timeout)";
        return false;
    }
    const std::string text = PstCompletionText(outcome.donePath);
    // A file still empty at the time limit ends here too: it is removed and the error reads
    // "Failed to extract PST ()".
    if (!PstCompleted(text)) {
        std::error_code error;
        fs::remove(outcome.donePath, error);
        outcome.errorText = "Failed to extract PST (" + text + ")";
        return false;
    }
    return true;
}

// Deleting wins when a target folder is given as well. A failure is only logged, because the
// extracted messages are there to import either way.
void CMailboxPstExport::Dispose(const PstExportRequest& request)
{
    std::string said;
    if (request.deleteItems) {
        if (shell.DeleteItems(request.version, request.mailbox, request.rules.foldersInclude, said) != 0)
            source.Log(kLogWarning, kLogDebug, "%s: Could not delete mailbox items (%s)", request.mailbox.c_str(),
                       said.c_str());
    } else if (!request.moveTo.empty()) {
        if (shell.MoveItems(request.version, request.mailbox, request.rules.foldersInclude, request.moveTo, said) !=
            0)
            source.Log(kLogWarning, kLogDebug, "%s: Could not move mailbox items (%s)", request.mailbox.c_str(),
                       said.c_str());
    }
}
