/*
 * Archives Exchange mail by one of two roads that Setup picks from the detected release: message
 * rows read from the store, or PST exports made through the Exchange shell. FindMailboxes settles
 * the journal mailbox and the list of user mailboxes; Step then serves a due journal first and
 * turns to RunPass when the journal needed nothing or failed. Store mail goes through ImportRows,
 * shell mail through Export and ImportExtractedFolders. The set-up and import threads share the
 * settings under the lock, so methods copy what they need and do the slow work after releasing it.
 * CStatFile's completed time carries the covered range from one visit to the next.
 */
#include "archive/imports/exchange_import.h"

#include "core/logs/log.h"
#include "foundation/text/binstr.h"

#include <strings.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool ExchangeFolderExists(const std::string& path)
{
    // The error_code form makes a missing or unreadable path count as no folder instead of
    // throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

// An include rule term ("kind(text)") that names every folder, by itself or
// by its text: deleting or moving with it would empty the whole mailbox.
bool TermNamesEveryFolder(const std::string& term)
{
    // Compared without regard to case, both with the whole term and with the text between its
    // brackets, so a bare "*" and "wild(*)" are both caught.
    static const char* const kEvery[] = {"*", "sub(*)", "wild(*)", "/*", "/", "\\"};
    std::string text = term;
    const size_t open = term.find('(');
    // For "sub(*)" the bracket is at 3 and the size is 6, so one character from position 4 is
    // taken: "*". A term without a closing bracket at its end is compared whole.
    if (open != std::string::npos && !term.empty() && term.back() == ')')
        text = term.substr(open + 1, term.size() - open - 2);
    for (const char* every : kEvery)
        if (strcasecmp(term.c_str(), every) == 0 || strcasecmp(text.c_str(), every) == 0)
            return true;
    // An empty term, or one such as "sub()", names no folder and so counts as naming them all.
    return text.empty();
}

// A configured path as this file system reads it: "\" as "/".
std::string ExchangeLocalPath(std::string path)
{
    // A share given as "\\server\pst" becomes "//server/pst", whose leading "/" is what Setup
    // later takes as the mark of an absolute path.
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Writes "TEST" into the folder and deletes it again: whether the folder
// takes files.
bool PstFolderTakesFiles(const std::string& folder)
{
    // The slash is added only where the folder lacks one. A "test.dat" already in the folder is
    // overwritten and then deleted.
    const std::string probe = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "test.dat";
    bool written;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "TEST";
        // Closing flushes the buffered text, so a write that fails at that point, as on a full
        // disk, still shows in fail() below.
        out.close();
        written = !out.fail();
    }
    std::error_code error;
    // Looked up before the removal, since the answer needs both a clean write and a file that can
    // really be seen in the folder.
    const bool was = fs::exists(probe, error);
    fs::remove(probe, error);
    return written && was;
}

}  // namespace

// Members are built in the order they are declared: services must be filled before exporter takes
// a reference to its shell, and the shell must not be null. The extractor path is moved into
// extractorPath last, after the base and the exporter have used it.
CExchangeImport::CExchangeImport(std::unique_ptr<CImportHost> importHost, std::string extractor,
                                 ExchangeImportServices given, ClockSource clock)
    : CPSTImport(std::move(importHost), "ExchangeImport", extractor, clock), services(std::move(given)),
      exporter(*this, *services.shell, extractor, host.WorkingFolder()), extractorPath(std::move(extractor))
{
    initialDelay = kFirstDelayMs;
    stepInterval = 0;
    SetAddressMapPath(host.WorkingFolder() + CPstAddressMap::kDefaultPath);
}

int32_t CExchangeImport::SetUp(const ArchiveSourceSetUp& setUp)
{
    std::string error;
    const int32_t result = Setup(setUp, error);
    // Setup takes the lock itself in several short blocks, so its text is gathered in a local and
    // published here once it has returned. Success clears the text of an earlier failure.
    std::lock_guard held(lock);
    errorText = result == kSetUpOk ? std::string() : error;
    return result;
}

void CExchangeImport::SetAccount(const std::string& machineName, const std::string& user,
                                 const std::string& password, const std::string& journal)
{
    const std::string working = host.WorkingFolder();
    CStatFile state;
    // Both folders are tried because the journal's state may have been written on either road. The
    // files are read before the lock is taken, which keeps disk access out of it.
    bool found = state.Load(working + "data/exoledb", journal) == 1;
    if (!found)
        found = state.Load(working + "data/expshell", journal) == 1;
    std::lock_guard held(lock);
    machine = machineName;
    adminUser = user;
    adminPassword = password;
    journalMailbox = journal;
    // Without a journal name the loaded state belongs to no journal, so toDate is left as it is.
    if (found && !journal.empty())
        SetToDate(state.completed);
}

int32_t CExchangeImport::Setup(const ArchiveSourceSetUp& setUp, std::string& error)
{
    error.clear();
    int32_t version = kExchangeUnknown;
    const bool present = services.organisation->DetectVersion(&version) != 0;
    {
        // The mode is settled first, for a failed detection too, because Step and FindMailboxes go
        // by installed and shellMode. Clearing foldersLogged lets the folder filters be logged
        // once more after a new set-up.
        std::lock_guard held(lock);
        foldersLogged = false;
        moveTo = setUp.moveTo;
        deleteMode = setUp.deleteMoved != 0;
        installed = present;
        exchangeVersion = version;
        shellMode = present && (version == kExchange2007 || version == kExchange2010);
    }
    if (!present) {
        // The account is kept even though the set-up fails.
        SetAccount(setUp.machine, setUp.administrator, setUp.administratorPassword, setUp.journalMailbox);
        error = "Exchange not detected";
        return kSetUpUnavailable;
    }
    const std::string working = host.WorkingFolder();
    std::string folder = ExchangeLocalPath(setUp.uncPath);
    // For 2007 an empty path falls back to a folder below the working folder, and a relative one
    // is placed there: "pst" becomes working + "pst". For 2010 the path is used as configured and
    // is not created.
    if (version == kExchange2007) {
        if (folder.empty())
            folder = working + "temp/exchange/";
        else if (folder[0] != '/')
            folder = working + folder;
        // A failure to create is not reported here; the folder check further down finds the folder
        // missing and gives the error.
        std::error_code made;
        fs::create_directories(folder, made);
    } else if (version != kExchange2010) {
        // The store road: neither PST files nor the extractor.
        const int32_t result = CArchiveImport::Setup("exoledb", "exchange", setUp.flags);
        SetAccount(setUp.machine, setUp.administrator, setUp.administratorPassword, setUp.journalMailbox);
        // SetAccount takes the lock itself, so this guard starts after it has returned.
        std::lock_guard held(lock);
        mailboxes = setUp.mailboxes != 0;
        deleteJournal = setUp.deleteJournal != 0;
        if (result != kImportOk) {
            error = "the Exchange import's folders could not be made";
            return kSetUpUnavailable;
        }
        return kSetUpOk;
    }
    // Mailbox items are only deleted or moved when named folders are
    // archived: an include rule of every folder (or none) would empty the
    // whole mailbox.
    const ArchiveExportRules rules = host.ExportRules();
    // One sweeping term is enough to lose the protection: "sub(Inbox)" together with "*" still
    // reaches the whole mailbox, so named ends false.
    bool named = !rules.foldersInclude.empty();
    for (const std::string& term : rules.foldersInclude)
        if (TermNamesEveryFolder(term))
            named = false;
    if (!named) {
        // Both are reset, because either a deletion or a move would take items out of the mailbox.
        // The import itself goes on, without removing anything.
        std::lock_guard held(lock);
        deleteMode = false;
        moveTo.clear();
    }
    const int32_t result = CArchiveImport::Setup("expshell", "exchange", setUp.flags);
    SetAccount(setUp.machine, setUp.administrator, setUp.administratorPassword, setUp.journalMailbox);
    if (result != kImportOk) {
        error = "the Exchange import's folders could not be made";
        return kSetUpUnavailable;
    }
    std::error_code missing;
    if (!fs::exists(extractorPath, missing)) {
        error = "Couldn't find required PST extractor '" + extractorPath + "'";
        return kSetUpUnavailable;
    }
    const std::string restrictions = setUp.restrictionsFile.empty() ? "pst.cfg" : setUp.restrictionsFile;
    // The name is never empty here, as "pst.cfg" stands in for an empty one, so its first
    // character can be read. Unless absolute, it is looked for below the working folder.
    const std::string config = restrictions[0] == '/' ? restrictions : working + restrictions;
    if (!fs::exists(config, missing)) {
        error = "Couldn't find required PST configuration '" + config + "'";
        return kSetUpUnavailable;
    }
    // Only 2010 can fail here, because 2007 has already replaced an empty path with its default.
    // Testing it before the folder check gives the administrator a message about the setting
    // rather than about a folder without a name.
    if (setUp.uncPath.empty() && version == kExchange2010) {
        error = "Required PST  extraction directory not configured";
        return kSetUpBadArgument;
    }
    if (!ExchangeFolderExists(folder)) {
        error = "Couldn't find required PST extraction directory '" + folder + "'";
        return kSetUpBadArgument;
    }
    // Exchange 2010 writes the PST file itself, so the folder is a share
    // (here mounted at an absolute path).
    if (version == kExchange2010 && folder[0] != '/') {
        error = "Exchange 2010 UNC path '" + setUp.uncPath + "' does not start \\\\";
        return kSetUpBadArgument;
    }
    if (!PstFolderTakesFiles(folder)) {
        error = "Couldn't write to PST directory '" + folder + "'";
        return kSetUpBadArgument;
    }
    // Published after the checks have passed, so on this road a failed set-up leaves the earlier
    // folder, configuration and two switches in place.
    std::lock_guard held(lock);
    pstDir = folder;
    pstConfig = config;
    mailboxes = setUp.mailboxes != 0;
    deleteJournal = setUp.deleteJournal != 0;
    return kSetUpOk;
}

void CExchangeImport::Start()
{
    CArchiveImport::Start();
}

std::string CExchangeImport::JournalMailbox()
{
    return ReadLocked(journalMailbox);
}

bool CExchangeImport::ShellMode()
{
    return ReadLocked(shellMode);
}

ExchangeDirectory CExchangeImport::Directory()
{
    // The three texts are copied under one lock, as SetAccount writes them, so a set-up running
    // meanwhile cannot pair one account's user with another's password.
    std::lock_guard held(lock);
    ExchangeDirectory directory;
    directory.host = machine;
    directory.user = adminUser;
    directory.password = adminPassword;
    return directory;
}

std::string CExchangeImport::FolderRelative(const std::string& folder)
{
    if (ShellMode())
        return folder;
    const size_t box = folder.find("/MBX/");
    if (box == std::string::npos)
        return folder;
    // Five characters past the match is the first letter of the mailbox. In "x/MBX/ann/Inbox/Sub"
    // the match is at 1, the search starts at 6 and finds the slash at 9, which leaves
    // "Inbox/Sub". The mailbox's own path, "x/MBX/ann", gives an empty name.
    const size_t slash = folder.find('/', box + 5);
    return slash == std::string::npos ? std::string() : folder.substr(slash + 1);
}

void CExchangeImport::LogFolderFilters(int32_t version)
{
    // The filters are built here only to be logged; a rule list that gives an empty filter logs
    // nothing.
    const ArchiveExportRules rules = host.ExportRules();
    std::string include, exclude;
    BuildFolderFilter(version, &rules.foldersInclude, include, nullptr, 0);
    BuildFolderFilter(version, &rules.foldersExclude, exclude, nullptr, 0);
    if (!include.empty())
        Log(kLogConfig, kLogDebug, "Using Exchange IncludeFolders matches %s", include.c_str());
    if (!exclude.empty())
        Log(kLogConfig, kLogDebug, "Using Exchange ExcludeFolders matches %s", exclude.c_str());
}

int32_t CExchangeImport::FindMailboxes()
{
    bool present, shell, wanted, logFilters;
    int32_t version;
    std::string journal;
    {
        // One lock for the whole snapshot, so the mode, the release and the journal come from the
        // same moment.
        std::lock_guard held(lock);
        present = installed;
        shell = shellMode;
        wanted = mailboxes;
        version = exchangeVersion;
        journal = journalMailbox;
        // The flag is tested and set under the same lock, so the filters are logged once for a
        // set-up and not on each search for mailboxes.
        logFilters = shellMode && exchangeVersion == kExchange2010 && !foldersLogged;
        if (logFilters)
            foldersLogged = true;
    }
    if (!present) {
        Log(kLogWarning, kLogCritical, "Exchange not detected: Exchange archiving disabled");
        SetMailboxes({});
        return kImportOk;
    }
    const ExchangeDirectory directory = Directory();
    if (!shell) {
        std::string dn, error;
        long heuristics = 0;
        // The configured journal stays in use when Exchange names none; this line tells the
        // administrator so. It is a lambda because two failures share it.
        const auto overrideLine = [&] {
            if (!journal.empty())
                Log(kLogConfig, kLogCritical, "Using override journal mailbox from config %s", journal.c_str());
        };
        if (services.organisation->JournalRecipient(directory, &dn, &heuristics, &error) != 0) {
            Log(kLogError, kLogCritical, "Couldn't get journal mailbox from Exchange (%s)", error.c_str());
            overrideLine();
        } else if (dn.empty()) {
            Log(kLogError, kLogCritical,
                "Journaling not setup in Exchange. If you wish to archive emails from Exchange use the Tarnwick "
                "admin to setup journaling or configure Exchange journaling directly");
            overrideLine();
        } else {
            // This only warns: the journal is still looked up and read, though its messages lack
            // the SMTP envelope.
            if (heuristics != kEnvelopeJournaling)
                Log(kLogWarning, kLogCritical,
                    "'Envelope journaling' not enabled in Exchange (heuristics=%ld). SMTP Sender and Recipients "
                    "will not be archived. Use the journal controls in the Tarnwick admin to setup Exchange "
                    "correctly, or use the 'exejcfg.exe' tool from Microsoft. See the help file (F1) for details.",
                    heuristics);
            std::string mail;
            HResult result = 0;
            if (services.organisation->MailByDN(directory, dn, &mail, &result) != 0 || mail.empty()) {
                Log(kLogError, kLogCritical, "Couldn't find Exchange journal mailbox for user DN (%s), (Error 0x%x)",
                    dn.c_str(), result);
            } else {
                // Both copies are needed: the local one decides below whether mailboxes are
                // listed, and the member is what Step and JournalMailbox read. If the lookup
                // fails, the configured name stays in both.
                journal = mail;
                std::lock_guard held(lock);
                journalMailbox = mail;
                Log(kLogConfig, kLogVerbose, "Using journal mailbox from exchange %s", mail.c_str());
            }
        }
    } else {
        if (!journal.empty()) {
            std::string said;
            // A refusal by the shell is logged and no more; the journal is still exported under
            // this name.
            if (services.shell->ConfigureJournalMailbox(version, journal, said) != 0)
                Log(kLogWarning, kLogVerbose, "Could not configure the journal mailbox %s (%s)", journal.c_str(),
                    said.c_str());
        }
        if (logFilters)
            LogFolderFilters(version);
    }
    std::vector<std::string> list;
    // The list stays empty when user mailboxes are not wanted, and also on the store road while no
    // journal is known. The shell road lists them with or without a journal.
    if (wanted && (shell || !journal.empty())) {
        HResult result = 0;
        services.organisation->MailboxAddresses(directory, &list, &result);
    }
    SetMailboxes(std::move(list));
    return kImportOk;
}

int CExchangeImport::Step()
{
    if (!host.IsArchiveStoreReady()) {
        Wait(kNotReadyWaitMs);
        return 1;
    }
    bool present, shell, wanted;
    std::string journal;
    {
        std::lock_guard held(lock);
        present = installed;
        shell = shellMode;
        wanted = mailboxes;
        journal = journalMailbox;
    }
    if (!present) {
        // A tenth of the interval: with 600000 ms the thread looks again after 60000 ms, so an
        // Exchange found by a later set-up is noticed without waiting the full interval.
        Wait(static_cast<int32_t>(IntervalMs() / 10));
        return 1;
    }
    if (!journal.empty()) {
        CStatFile state;
        LoadStat(journal, state);
        // The interval is in milliseconds and the file's time in seconds. With modified 1000 and
        // an interval of 60000 ms the sum is 1060, so the journal is due from 1061 on. A time of
        // 0, a state never saved, makes it due at once.
        if (state.modified == 0 || state.modified + IntervalMs() / 1000 < Now()) {
            const bool worked = shell ? StepJournalShell(journal, state) : StepJournalStore(journal, state);
            // A journal that failed does not end the step: the user mailboxes still get their turn
            // below.
            if (worked) {
                PauseAfterMailbox();
                return 1;
            }
        }
    }
    if (!wanted) {
        PauseAfterMailbox();
        return 1;
    }
    int visited = 0;
    // A pass without continuous has ended: the journal still has its turns.
    if (RunPass(visited) == 0)
        Wait(static_cast<int32_t>(IntervalMs() / 10));
    return 1;
}

bool CExchangeImport::StepJournalStore(const std::string& journal, CStatFile& state)
{
    std::unique_ptr<CExchangeMailboxConnection> connection;
    std::string error;
    if (services.store->Connect("", "", journal, connection, error) != kStoreOk || !connection) {
        if (error.empty())
            Log(kLogError, kLogCritical, "%s: Couldn't connect to journal account", journal.c_str());
        else
            Log(kLogError, kLogCritical, "%s: Couldn't connect to journal account: %s", journal.c_str(),
                error.c_str());
        // Returning without Save leaves the state file's time alone, so the journal is due again
        // at the next step instead of after the interval.
        Wait(kFailureWaitMs);
        return false;
    }
    std::unique_ptr<CExchangeFolderRows> inbox;
    if (connection->OpenInbox(inbox) != kStoreOk || !inbox) {
        Log(kLogError, kLogCritical, "%s: Couldn't open journal inbox", journal.c_str());
        Wait(kFailureWaitMs);
        return false;
    }
    Log(kLogMessage, kLogDebug, "%s: Iterating journal", journal.c_str());
    const bool removing = ReadLocked(deleteJournal);
    const time_t to = GetToDate();
    int64_t earliest = 0, latest = 0;
    // No date bounds are given. While toDate is still 0 the whole inbox is read in one go, which
    // finds the earliest date; afterwards a step takes at most kJournalBatch messages, so that a
    // large journal does not hold up the source.
    const int result = ImportRows(*inbox, 0, 0, state, earliest, latest, removing, to ? kJournalBatch : -1);
    bool worked = false;
    if (result == 0 || result == 1) {
        worked = true;
        // An empty journal says nothing about where its coverage begins.
        if (earliest != 0 && (to == 0 || earliest < to)) {
            // toDate only moves back here: with toDate 5000 a batch whose earliest message is 4000
            // lowers it to 4000, and one starting at 6000 changes nothing. The same value goes
            // into completed, from which SetAccount restores toDate after a restart.
            SetToDate(static_cast<time_t>(earliest));
            state.completed = static_cast<int32_t>(earliest);
        }
    }
    // Saved even when nothing was imported, because the new file time is what starts the interval
    // that Step measures.
    state.Save();
    return worked;
}

int CExchangeImport::Export(const std::string& mailbox, int64_t from, int64_t to, bool deleteItems,
                            const std::string& moveFolder, bool journal, PstExportOutcome& outcome)
{
    PstExportRequest request;
    {
        // Copied together so that the release and the folder match; the export itself runs after
        // the lock is released, as it may take long.
        std::lock_guard held(lock);
        request.version = exchangeVersion;
        request.pstFolder = pstDir;
        request.extractorConfig = pstConfig;
    }
    request.rules = host.ExportRules();
    request.mailbox = mailbox;
    request.from = from;
    request.to = to;
    request.deleteItems = deleteItems;
    request.moveTo = moveFolder;
    request.journal = journal;
    return exporter.Run(request, outcome);
}

void CExchangeImport::ClearExtraction(const PstExportOutcome& outcome)
{
    // A failed removal is passed over, since by now the mail has been imported and leftovers
    // should not fail the visit.
    std::error_code error;
    fs::remove(outcome.donePath, error);
    fs::remove_all(outcome.foldersPath, error);
}

bool CExchangeImport::StepJournalShell(const std::string& journal, CStatFile& state)
{
    Log(kLogMessage, kLogDebug, "%s: Iterating journal", journal.c_str());
    // Taken before the export, because it becomes the start of the next range: mail that arrives
    // while the export runs then falls into the following one.
    const time_t start = Now();
    const bool removing = ReadLocked(deleteJournal);
    PstExportOutcome outcome;
    bool worked = false;
    if (Export(journal, state.completed, 0, removing, "", true, outcome) == 0 && !outcome.foldersPath.empty()) {
        const int result = ImportExtractedFolders(outcome.foldersPath, state.completed, 0, state);
        // 1 means that the extraction was imported to its end and can go; 0 means that it was
        // interrupted, so its folders are kept.
        if (result == 0 || result == 1) {
            if (result == 1) {
                Log(kLogMessage, kLogDebug, "%s: Clearing up PST extraction", journal.c_str());
                ClearExtraction(outcome);
            } else {
                Log(kLogMessage, kLogDebug, "%s: PST extraction interrupted", journal.c_str());
            }
            // Set once and then left: later exports add newer mail and do not move the beginning
            // of the journal's coverage.
            if (GetToDate() == 0)
                SetToDate(start);
            worked = true;
        } else {
            Log(kLogMessage, kLogDebug, "%s: PST extraction error 0x%x", journal.c_str(), result);
        }
        // With completed 1000 and start 5000, this export took mail from 1000 on and the next one
        // begins at 5000.
        state.completed = static_cast<int32_t>(start);
    } else {
        // The range stays where it was, so that the next export takes it
        // again; the saved file waits out the interval.
        Log(kLogWarning, kLogCritical, "%s: Journal inbox contained no email (%s)", journal.c_str(),
            outcome.errorText.c_str());
        Wait(kFailureWaitMs);
    }
    state.Save();
    return worked;
}

int32_t CExchangeImport::ImportMailbox(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state)
{
    return ShellMode() ? ImportMailboxShell(mailbox, from, to, state) : ImportMailboxStore(mailbox, from, to, state);
}

int32_t CExchangeImport::ImportMailboxStore(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state)
{
    // The journal is read in its own turn; as a user mailbox it would
    // share (and spoil) the journal's state file.
    if (strcasecmp(mailbox.c_str(), JournalMailbox().c_str()) == 0)
        return kImportDone;
    const ExchangeDirectory directory = Directory();
    std::unique_ptr<CExchangeMailboxConnection> connection;
    std::string error;
    if (services.store->Connect(directory.user, directory.password, mailbox, connection, error) != kStoreOk ||
        !connection) {
        Log(kLogWarning, kLogVerbose, "%s: Couldn't connect for mailbox '%s':%s", Name(), mailbox.c_str(),
            error.c_str());
        // The completed time is untouched, so a mailbox that cannot be reached does not lose its
        // range.
        return kImportOk;
    }
    std::vector<std::string> folders;
    if (connection->GetFolders(folders) != kStoreOk)
        Log(kLogWarning, kLogVerbose, "%s: Couldn't retrieve folders for mailbox '%s'", Name(), mailbox.c_str());
    const time_t start = Now();
    int64_t greatest = 0;
    for (const std::string& folder : folders) {
        if (IsStopRequested())
            break;
        const std::string name = FolderRelative(folder);
        if (!FolderAllowed(name))
            continue;
        // The folder's own recorded date wins over the mailbox's: with 3000 recorded and from
        // 1000, reading starts at 3000. A folder without a record starts at from.
        const int64_t since = state.Lookup(name);
        std::unique_ptr<CExchangeFolderRows> rows;
        int64_t count = 0, latest = 0;
        if (connection->OpenFolder(folder, rows) == kStoreOk && rows) {
            Log(kLogMessage, kLogDebug, "%s: Importing '%s'", mailbox.c_str(), name.c_str());
            const int result = ImportRows(*rows, since ? since : from, to, state, count, latest, false, -1);
            if ((result == 0 || result == 1) && latest > greatest)
                greatest = latest;
        } else {
            Log(kLogWarning, kLogVerbose, "%s: Error opening '%s' (%s)", mailbox.c_str(), name.c_str(),
                error.c_str());
        }
        if (latest == 0) {
            Wait(kNoDateWaitMs);
            latest = Now();
        }
        // The newest received date seen becomes the folder's next start. ImportRows includes its
        // lower bound, so a message with exactly this date is looked at again and later arrivals
        // in the same second are not missed.
        state.Update(name, latest);
    }
    // A stopped visit must not pass for a finished one. Otherwise a given upper bound is what was
    // covered: to 5000 gives 5000. Without a bound it is the newest message date, or the time the
    // visit began when no date was seen.
    if (IsStopRequested())
        state.completed = 0;
    else if (to != 0)
        state.completed = static_cast<int32_t>(to);
    else
        state.completed = static_cast<int32_t>(greatest ? greatest : start);
    return kImportDone;
}

int32_t CExchangeImport::ImportMailboxShell(const std::string& mailbox, int64_t from, int64_t to, CStatFile& state)
{
    if (strcasecmp(mailbox.c_str(), JournalMailbox().c_str()) == 0)
        return kImportDone;
    bool removing;
    std::string moveFolder;
    {
        // Read under one lock so that the deletion switch and the target folder belong to the same
        // set-up.
        std::lock_guard held(lock);
        removing = deleteMode;
        moveFolder = moveTo;
    }
    const time_t start = Now();
    PstExportOutcome outcome;
    if (Export(mailbox, from, to, removing, moveFolder, false, outcome) != 0) {
        // The range stays, so that the next visit exports it again.
        Log(kLogMessage, kLogDebug, "%s: Could not open mailbox %s (%s)", Name(), mailbox.c_str(),
            outcome.errorText.c_str());
        return kImportDone;
    }
    // When the export removes items, the whole extraction is imported without date bounds, since a
    // message filtered out here might no longer be in the mailbox.
    const int result = removing ? ImportExtractedFolders(outcome.foldersPath, 0, 0, state)
                                : ImportExtractedFolders(outcome.foldersPath, from, to, state);
    if (result == 1) {
        Log(kLogMessage, kLogDebug, "%s: Clearing up PST extraction", mailbox.c_str());
        ClearExtraction(outcome);
        // User mailboxes need to reach only as far as the journal's coverage: with toDate 4000 and
        // a visit begun at 9000, completed becomes 4000. The start time serves while no journal
        // coverage is known.
        const time_t coverage = GetToDate();
        state.completed = static_cast<int32_t>(coverage ? coverage : start);
    } else {
        // The extracted folders wait for the next visit.
        state.completed = static_cast<int32_t>(start);
        Log(kLogMessage, kLogDebug, "%s: PST extraction interrupted", mailbox.c_str());
    }
    return kImportDone;
}

int CExchangeImport::ImportRows(CExchangeFolderRows& rows, int64_t from, int64_t to, CStatFile& state,
                                int64_t& earliest, int64_t& latest, bool deleteItems, int32_t maxCount)
{
    earliest = 0;
    latest = 0;
    if (rows.GetCount() == 0)
        return 1;
    if (from && to)
        Log(kLogMessage, kLogDebug, "Exchange: Importing email between dates %lld and %lld",
            static_cast<long long>(from), static_cast<long long>(to));
    else if (to)
        Log(kLogMessage, kLogDebug, "Exchange: Importing email before date %lld", static_cast<long long>(to));
    else if (from)
        Log(kLogMessage, kLogDebug, "Exchange: Importing email after date %lld", static_cast<long long>(from));
    const time_t start = Now();
    int64_t counter = 0, imported = 0, skipped = 0;
    bool ended = false;
    for (;;) {
        // The limit counts imported messages, so rows skipped for their date do not use up a
        // batch.
        if (maxCount >= 0 && imported >= maxCount)
            break;
        if (IsStopRequested())
            break;
        int64_t date = 0, received = 0;
        // A result that is neither the end nor OK passes over this row alone; the loop still moves
        // on to the next.
        const int dated = rows.GetDates(&date, &received);
        if (dated == kStoreEnd) {
            ended = true;
            break;
        }
        if (dated == kStoreOk) {
            const int64_t d = received;
            // A date of 0 means unknown and must not become the earliest. Dates 300, 0, 100 give
            // earliest 100 and latest 300. Rows skipped below count too, as the range describes
            // what the folder holds.
            if (d != 0) {
                earliest = earliest == 0 ? d : std::min(earliest, d);
                latest = std::max(latest, d);
            }
            ++counter;
            // With from 100 and to 200, a message of 100 is taken and one of 200 is left. An
            // undated message is skipped when from is set, but passes when only to is.
            if ((from && d < from) || (to && d >= to)) {
                ++skipped;
            } else {
                std::string name;
                if (NewMessage(state, start, counter, name) != kImportOk)
                    break;
                std::string href, messageId, sender, recipients;
                CStr raw;
                const int fetched = rows.GetEmail(href, raw, messageId, sender, recipients);
                if (fetched == kStoreEnd) {
                    ended = true;
                    break;
                }
                // Deletion hangs on a successful hand-over: a message that could not be queued
                // stays in Exchange.
                if (fetched == kStoreOk && QueueEmail(name, raw, state.GetName(), sender, recipients) != kQueueFailed) {
                    ++imported;
                    if (deleteItems && rows.DeleteCurrent() == kStoreOk)
                        Log(kLogMessage, kLogDebug, "%s: Deleting email <%s>", Name(), messageId.c_str());
                    if (imported % kHandOverEvery == 0)
                        DrainInput();
                }
                if (PauseAfterMessage())
                    break;
            }
        }
        if (rows.MoveNext() == kStoreEnd) {
            ended = true;
            break;
        }
    }
    Log(kLogMessage, kLogDebug, "%s: Skipped %lld email (already indexed date range)", Name(),
        static_cast<long long>(skipped));
    if (imported == 0)
        Log(kLogMessage, kLogDebug, "%s: No emails for archiving", Name());
    // With 600 rows and a limit of 512 the loop stops with rows left and gives 0; with exactly 512
    // rows the last MoveNext reports the end and gives 1.
    return ended || imported == 0 ? 1 : 0;
}
