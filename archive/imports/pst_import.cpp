/*
 * Scans a folder for PST files, has an external extractor split each one into folders of ".eml"
 * files and queues those as messages. Step lists the folder and gives each PST file to ScanFile,
 * which waits until it is free, extracts it, imports the tree and records the outcome in the
 * file's state. The completion file beside the PST file carries a finished extraction over to a
 * later step when the import was cut short. Settings are written under the lock, and Step and
 * Extract copy what they need so that no wait holds it.
 */
#include "archive/imports/pst_import.h"

#include "archive/imports/mailbox_pst_export.h"
#include "archive/readers/maildir_source.h"
#include "core/logs/log.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_replace.h"
#include "platform/confined_file.h"
#include "platform/confined_folder.h"
#include "platform/confined_listing.h"
#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

constexpr int32_t kExtractorPollMs = 200;
constexpr int32_t kAfterFolderMs = 200;

bool PathExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string JoinedPath(const std::string& folder, const std::string& name)
{
    // Without the test a folder at the top would become "/name", an absolute path instead of one
    // beneath the root.
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

CPSTImport::CPSTImport(std::unique_ptr<CImportHost> importHost, std::string extractorPath, ClockSource clock)
    : CPSTImport(std::move(importHost), "PSTImport", std::move(extractorPath), clock)
{
}

CPSTImport::CPSTImport(std::unique_ptr<CImportHost> importHost, const char* name, std::string extractorPath,
                       ClockSource clock)
    : CArchiveImport(std::move(importHost), name, 1, clock), extractor(std::move(extractorPath))
{
}

void CPSTImport::SetAddressMapPath(const std::string& path)
{
    // Setup puts the default map back, so a path set here lasts only when it is set after Setup.
    std::lock_guard held(lock);
    addressMap = CPstAddressMap(path);
}

int32_t CPSTImport::SetUp(const ArchiveSourceSetUp& setUp)
{
    {
        std::lock_guard held(lock);
        // At least one minute, so the extractor is never given a time limit of 0.
        extractMinutes = std::max<int32_t>(setUp.extractMinutes, 1);
    }
    const int32_t result = Setup(setUp.scanFolder.empty() ? "pstscan" : setUp.scanFolder,
                                 setUp.queueFolder.empty() ? "pstqueue" : setUp.queueFolder,
                                 setUp.restrictionsFile.empty() ? "pstscan.cfg" : setUp.restrictionsFile,
                                 setUp.pstPath, setUp.deleteFiles, setUp.restrict, 1);
    if (result != kImportOk) {
        errorText = "the PST scan's folders could not be made";
        return kSetUpUnavailable;
    }
    return kSetUpOk;
}

int32_t CPSTImport::Setup(const std::string& kind, const std::string& storeKind, const std::string& config,
                          const std::string& scan, int deleteFiles, int restrictRules, int32_t minutes)
{
    const int32_t result = CArchiveImport::Setup(kind, storeKind, 0);
    SetRestrict(restrictRules);
    std::lock_guard held(lock);
    // Minutes become milliseconds, and 0 or less counts as one minute: 60000.
    stepInterval = std::max<int32_t>(1, minutes) * 60000;
    initialDelay = kFirstDelayMs;
    // "\" of a configured path is read as "/".
    scanPath = scan;
    std::replace(scanPath.begin(), scanPath.end(), '\\', '/');
    deletePST = deleteFiles;
    const std::string working = host.WorkingFolder();
    // A path starting with "/" is used as it is. Otherwise the two are joined with nothing between
    // them, so the working folder must end in "/".
    configPath = !config.empty() && config[0] == '/' ? config : working + config;
    addressMap = CPstAddressMap(working + CPstAddressMap::kDefaultPath);
    return result;
}

void CPSTImport::Start()
{
    CThread::Start(nullptr, kFirstDelayMs);
}

// Tries the lock up to kLockTests times, with pauses that grow by kLockWaitStepMs up to
// kLockWaitLongestMs. false when the file cannot be opened, stays locked or the wait is
// interrupted.
bool CPSTImport::WaitUntilFree(const std::string& pst)
{
    int32_t wait = kLockWaitFirstMs;
    for (int32_t test = 0; test < kLockTests; ++test) {
        const int fd = open(pst.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        // A program that writes the file (a copy still arriving, the mail
        // client that owns it) holds a lock on it.
        const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        if (!held)
            return true;
        if (Wait(wait))
            return false;
        wait = std::min(wait + kLockWaitStepMs, kLockWaitLongestMs);
    }
    return false;
}

// The result says only whether the wait ran to its end: false means it was interrupted. Whether
// the extraction worked is for ScanFile to read from the completion file.
bool CPSTImport::Extract(const std::string& pst, const std::string& folders, const std::string& done,
                         const std::string& config)
{
    int32_t minutes = kDefaultExtractMinutes;
    {
        std::lock_guard held(lock);
        minutes = extractMinutes;
    }
    // The waiting loop below has no limit of its own and relies on the extractor keeping to
    // "-timeout", given in seconds: 60 minutes become "3600". The product is made in 64 bits so
    // that a large setting cannot overflow.
    std::vector<std::string> words = {extractor, "-pst", pst, "-outfolder", folders, "-cfg", config, "-done", done,
                                      "-timeout", std::to_string(int64_t{minutes} * 60), "-folders"};
    // The whole path is searched, so a folder of that name has the same effect as a file name.
    if (pst.find("debugjournal") != std::string::npos)
        words.push_back("-journal");
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    Log(kLogMessage, kLogDebug, "PST Scan: Extracting PST file '%s'", pst.c_str());
    SpawnOptions options;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    options.endWithParent = true;
    CChildProcess child;
    // Not an interruption, so true: ScanFile finds no completion file and records the failure.
    if (child.Start(argv[0], argv.data(), options) != 0)
        return true;
    // Until the completion file holds its text (an extractor may make the
    // file before it writes into it); an extractor that ended without
    // writing it is not waited for.
    while (PstCompletionText(done).empty() && !child.Ended())
        if (Wait(kExtractorPollMs))
            return false;
    return true;
}

void CPSTImport::ScanFile(const std::string& pst, const std::string& config, int deleteFile, bool& imported)
{
    CStatFile state;
    {
        std::lock_guard held(lock);
        state.Load(DataDir(), pst);
    }
    // Set after a kept file was imported and after a failed extraction; either way the file is not
    // taken again.
    if (state.completed != 0)
        return;
    Log(kLogMessage, kLogVerbose, "PST Scan: Importing PST file '%s'", pst.c_str());
    const std::string done = pst + ".done";
    const std::string folders = ReplaceAll(pst, ".pst", "folders");
    // A completion file left by an earlier step means the extraction is over, and only its result
    // is read.
    if (!PathExists(done)) {
        // Only an interrupted extraction returns here. A file that never came free goes on to the
        // failure branch below, as it has no completion file.
        if (WaitUntilFree(pst) && !Extract(pst, folders, done, config))
            return;
    }
    if (IsStopRequested())
        return;
    const std::string completion = PathExists(done) ? PstCompletionText(done) : "";
    // The whole first line must match, case included; any other text is logged as the failure.
    if (completion == "Completed") {
        Log(kLogMessage, kLogDebug, "PST Scan: Indexing PST file '%s'", pst.c_str());
        // On failure or stop the completion file and the folders stay and no state is saved here,
        // so the next step imports from them without extracting again.
        if (ImportExtractedFolders(folders, 0, 0, state) != 1)
            return;
        imported = true;
        std::error_code error;
        // The completion file goes first. Were the folders removed first and the program ended in
        // between, the next step would find "Completed" with nothing left to import.
        std::filesystem::remove(done, error);
        std::filesystem::remove_all(folders, error);
        if (deleteFile) {
            // The PST file is going away, so 0 lets a later file of the same path be imported as a
            // new one.
            state.completed = 0;
            Log(kLogMessage, kLogVerbose, "PST Scan: Deleting PST file '%s'", pst.c_str());
            std::filesystem::remove(pst, error);
        } else {
            state.completed = static_cast<int32_t>(Now());
        }
    } else {
        Log(kLogError, kLogVerbose, "PST Scan: Extraction for PST file '%s' failed to complete%s%s", pst.c_str(),
            completion.empty() ? "" : ": ", completion.c_str());
        // Failures are marked as well, or each step would run the extractor on the same file
        // again.
        state.completed = static_cast<int32_t>(Now());
    }
    state.Save();
}

int CPSTImport::Step()
{
    std::string scan, config;
    int deleteFiles = 0;
    {
        std::lock_guard held(lock);
        scan = scanPath;
        config = configPath;
        deleteFiles = deletePST;
    }
    CConfinedFolder folder;
    std::vector<BeneathEntry> entries;
    if (scan.empty() || !folder.Open(scan, false) || !ListBeneath(folder.Descriptor(), "", entries))
        return 1;
    // Becomes true once a file's whole tree was imported; otherwise the wait on the host's index
    // queue below is skipped.
    bool imported = false;
    for (const BeneathEntry& entry : entries) {
        if (IsStopRequested())
            break;
        if (entry.folder || !AsciiEndsWithNoCase(entry.name, ".pst"))
            continue;
        ScanFile(JoinedPath(folder.Path(), entry.name), config, deleteFiles, imported);
        DrainInput();
    }
    if (imported)
        while (!IsStopRequested() && host.QueueInputForIndex(this))
            Wait(2000);
    return 1;
}

int CPSTImport::ImportExtractedFolders(const std::string& rootPath, int64_t from, int64_t to, CStatFile& state)
{
    CConfinedFolder root;
    if (!root.Open(rootPath, false))
        return 0;
    return ImportEmlTree(root, "", from, to, state);
}

// Imports the folders below relative, not ".eml" files lying in relative itself. A failed folder
// turns the result to 0 but the others are still walked; a stop returns 0 at once.
int CPSTImport::ImportEmlTree(const CConfinedFolder& root, const std::string& relative, int64_t from, int64_t to,
                              CStatFile& state)
{
    std::vector<BeneathEntry> entries;
    if (!ListBeneath(root.Descriptor(), relative, entries))
        return 0;
    int result = 1;
    for (const BeneathEntry& entry : entries) {
        if (IsStopRequested())
            return 0;
        if (!entry.folder)
            continue;
        DrainInput();
        const std::string folder = JoinedPath(relative, entry.name);
        // The rule covers this folder alone. Its subfolders are walked in any case, each tested by
        // its own path.
        if (FolderAllowed(folder)) {
            const int64_t since = state.Lookup(folder);
            Log(kLogMessage, kLogDebug, "%s: Importing '%s'", Name(), folder.c_str());
            // Taken before the folder is read: an import running from 1000 to 1060 records 1000,
            // so the recorded time does not cover what appeared meanwhile.
            const time_t began = Now();
            const int folderResult = ImportEmlFolder(root, folder, since ? since : from, to, state);
            if (folderResult != 1)
                result = 0;
            // A stop here comes before the update, so the folder keeps its earlier time.
            if (IsStopRequested() || Wait(kAfterFolderMs))
                return 0;
            if (folderResult == 1)
                state.Update(folder, began);
        }
        if (ImportEmlTree(root, folder, from, to, state) != 1)
            result = 0;
    }
    return result;
}

int CPSTImport::ImportEmlFolder(const CConfinedFolder& root, const std::string& relative, int64_t from, int64_t to,
                                CStatFile& state)
{
    if (from && to)
        Log(kLogMessage, kLogDebug, "%s: Importing email between dates %lld and %lld", Name(),
            static_cast<long long>(from), static_cast<long long>(to));
    else if (to)
        Log(kLogMessage, kLogDebug, "%s: Importing email before date %lld", Name(), static_cast<long long>(to));
    else if (from)
        Log(kLogMessage, kLogDebug, "%s: Importing email after date %lld", Name(), static_cast<long long>(from));
    addressMap.Load();
    std::vector<BeneathEntry> entries;
    if (!ListBeneath(root.Descriptor(), relative, entries))
        return 0;
    // Stays the same for the folder while count rises with each message given to the queue, so no
    // two messages of this run pass the same pair to NewMessage.
    const time_t start = Now();
    int64_t count = 0;
    // A message that cannot be queued turns this to 0 and the loop goes on with the rest; the
    // caller then leaves the folder's time as it was.
    int result = 1;
    for (const BeneathEntry& entry : entries) {
        if (IsStopRequested())
            return 0;
        if (entry.folder || !AsciiEndsWithNoCase(entry.name, ".eml"))
            continue;
        CConfinedFile file;
        CStr raw;
        // Files that cannot be opened or read, and empty ones, are passed over without making the
        // folder fail.
        if (!root.OpenFile(JoinedPath(relative, entry.name), CMailDirSource::kMaxMessageSize, file) ||
            CMailDirSource::ReadMessage(file, raw, nullptr, nullptr) != CMailDirSource::kMailDirOk || raw.length == 0)
            continue;
        std::string name;
        if (NewMessage(state, start, count, name) != kImportOk)
            return 0;
        // The map works on a copy, and raw is replaced only when something changed, with the new
        // length, as the text may have grown or shrunk.
        std::string text(raw.data, static_cast<size_t>(raw.length));
        if (addressMap.Apply(text) > 0)
            raw.Set(static_cast<int32_t>(text.size()), text.data());
        // The message keeps no envelope of its own.
        if (QueueEmail(name, raw, state.GetName(), "", "") == kQueueFailed)
            result = 0;
        ++count;
        if (PauseAfterMessage())
            return 0;
        if (count % kHandOverEvery == 0)
            DrainInput();
    }
    return result;
}
