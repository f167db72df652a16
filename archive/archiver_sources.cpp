// The Archiver's choice and set-up of its import sources.
#include "archive/archiver.h"

#include "archive/archive_import_source.h"
#include "archive/folder_access_test.h"
#include "archive/list_setting.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "foundation/files/atomic_file.h"

#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

// Fills the closing %s of the folder errors below; it opens with its own line break, so the
// message before it ends in a full stop and nothing follows it.
constexpr char kShareAdvice[] =
    "\n Be sure to set the permissions and sharing on the folder such that the LOCAL SERVICE accounts can read and "
    "write to the folder";

// Gives an empty string when the read leaves no data in the CStr, since a std::string must not be
// built from a null pointer.
std::string TextSetting(CConfig& config, CXMLElement* root, const char* key)
{
    CStr value;
    config.GetString(root, key, value);
    return value.data ? std::string(value.data, value.length) : std::string();
}

// Copies the entries, so the result outlives the CSZList freed at return. Null and empty entries
// are dropped: "a", "", "b" gives two folders, and a list of blanks counts as empty for the
// caller.
std::vector<std::string> ListSetting(CConfig& config, CXMLElement* root, const char* key)
{
    std::unique_ptr<CSZList> owned = ReadListSetting(config, root, key);
    std::vector<std::string> list;
    for (int32_t i = 0; owned && i < owned->count; ++i)
        if (owned->items[i] && *owned->items[i])
            list.emplace_back(owned->items[i]);
    return list;
}

// The fallback is loaded before the read, so it is what comes back when GetBool leaves value
// alone.
int BoolSetting(CConfig& config, CXMLElement* root, const char* key, int fallback)
{
    int32_t value = fallback;
    config.GetBool(root, key, &value);
    return value;
}

// The error_code overload reports a failed lookup as false where the other one would throw; a path
// that names a plain file is false too.
bool FolderExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

// Destroys a source with neither lock held, so its destructor cannot block on a thread that is
// waiting for one of them. The caller must own both locks and owns both again on return, but
// whatever they guard may have changed in between. The mutexes are recursive, so an outer hold by
// the same thread would keep them locked throughout.
void CArchiver::DeleteSource(std::unique_ptr<CArchiveImportSource>& source,
                             std::unique_lock<std::recursive_mutex>& archiverHeld,
                             std::unique_lock<std::recursive_mutex>& restrictionHeld)
{
    if (!source)
        return;
    // The member is emptied while the locks are still held, so a thread that gets in during the
    // gap finds no source and not one being destroyed.
    std::unique_ptr<CArchiveImportSource> leaving = std::move(source);
    restrictionHeld.unlock();
    archiverHeld.unlock();
    leaving.reset();
    // Retaken in the order archiver, then restriction, the reverse of the release; swapping them
    // could deadlock with a thread that takes them in this order.
    archiverHeld.lock();
    restrictionHeld.lock();
}

// Brings pstImport in line with the settings. Scanning switched off, an empty path, a missing
// folder or a missing extractor each remove the source; otherwise the one object is reused across
// configurations and only set up again.
void CArchiver::ConfigurePstScan(CConfig& config, CXMLElement* root, std::unique_lock<std::recursive_mutex>& archiverHeld,
                                 std::unique_lock<std::recursive_mutex>& restrictionHeld)
{
    if (!BoolSetting(config, root, ConfigKey("archiver:pstscanenable"), 0)) {
        DeleteSource(pstImport, archiverHeld, restrictionHeld);
        return;
    }
    const std::string path = TextSetting(config, root, ConfigKey("archiver:pstscanpath"));
    const int deleteFiles = BoolSetting(config, root, ConfigKey("archiver:pstscandelete"), 0);
    const int restrict = BoolSetting(config, root, ConfigKey("archiver:pstscanrestrict"), 0);
    if (path.empty()) {
        DeleteSource(pstImport, archiverHeld, restrictionHeld);
        Log(kLogConfig, kLogGeneral,
            "Cannot enable PST file importing with no PST import directory path specified, no PST files will be "
            "imported");
        return;
    }
    if (!FolderExists(path)) {
        DeleteSource(pstImport, archiverHeld, restrictionHeld);
        Log(kLogConfig, kLogGeneral, "PST import directory path '%s' does not exist, no PST files will be imported",
            path.c_str());
        return;
    }
    // The null test comes first because a path cannot be built from a null pointer; the log line
    // below replaces null by "" for the same reason.
    std::error_code error;
    if (!factory.pstExtractor || !std::filesystem::exists(factory.pstExtractor, error)) {
        DeleteSource(pstImport, archiverHeld, restrictionHeld);
        Log(kLogConfig, kLogGeneral, "Required PST extractor '%s' does not exist, no PST files will be imported",
            factory.pstExtractor ? factory.pstExtractor : "");
        return;
    }
    const FolderTestResult tested = TestFolderAccess(path);
    if (tested == kFolderNotWritable)
        Log(kLogError, kLogCritical,
            "The Tarnwick service could not extract to the specified PST folder: '%s', Exchange archiving will not "
            "function.%s",
            path.c_str(), kShareAdvice);
    else if (tested == kFolderNotDeletable)
        Log(kLogError, kLogCritical,
            "The Tarnwick service could not delete from the specified PST folder: '%s', Exchange archiving will not "
            "function.%s",
            path.c_str(), kShareAdvice);
    // Rewritten in both cases, so restrictions of an earlier configuration do not linger: without
    // pstscanrestrict the file is left with an empty [Archiver] section. It has to be in place
    // before SetUp, which is handed its name.
    const std::string settings = PathIn("pstscan.cfg");
    if (restrict)
        WriteRestrictionsFile(settings.c_str());
    else
        WriteFileAtomic(settings, "[Archiver]\r\n\r\n", 0600);
    if (tested != kFolderUsable)
        return;
    // Remembers whether the source is new: an existing one is already started and gets only the
    // new settings, a new one is started after its SetUp.
    const bool created = !pstImport;
    if (created)
        pstImport = factory.NewSource(kSourcePstScan, *this);
    ArchiveSourceSetUp setUp;
    setUp.scanFolder = "pstscan";
    setUp.queueFolder = "pstqueue";
    // Must stay the same name as the file written through PathIn above.
    setUp.restrictionsFile = "pstscan.cfg";
    setUp.pstPath = path;
    setUp.deleteFiles = deleteFiles;
    setUp.restrict = restrict;
    setUp.flags = 1;
    config.GetInt(root, ConfigKey("archiver:pstextracttimelimit"), &setUp.extractMinutes);
    pstImport->SetUp(setUp);
    Log(kLogMessage, kLogVerbose, "PST extractor scanning '%s' for files...", path.c_str());
    if (created)
        pstImport->Start();
}

// Turns the archiver:radioexchange choice into importSource. "none" removes the source; an unknown
// or empty choice, or a folder source without folders, leaves a present one in place, and it still
// receives the new schedule at the end. DeleteSource may let go of both locks on the way.
void CArchiver::ConfigureImportSource(CConfig& config, CXMLElement* root,
                                      std::unique_lock<std::recursive_mutex>& archiverHeld,
                                      std::unique_lock<std::recursive_mutex>& restrictionHeld)
{
    int32_t continuous = 0;
    int32_t interval = 15;
    config.GetBool(root, ConfigKey("archiver:continuous"), &continuous);
    config.GetInt(root, ConfigKey("archiver:interval"), &interval);

    const std::string choice = TextSetting(config, root, ConfigKey("archiver:radioexchange"));
    struct Row {
        const char* word;
        ArchiveSourceKind kind;
        const char* folders;  // the folder list of a folder source
    };
    // Built once, on the first call, so the pointers from ConfigKey must stay valid for the life
    // of the program. A null folders marks a source that is not configured by a folder list.
    static const Row kRows[] = {
        {"mdaemon", kSourceMDaemon, ConfigKey("archiver:mdaemonfolders")},
        {"imail", kSourceIMail, ConfigKey("archiver:imailfolders")},
        {"hmail", kSourceHMail, ConfigKey("archiver:hmailfolders")},
        {"maildir", kSourceMailDir, ConfigKey("archiver:maildirfolders")},
        {"exchange", kSourceExchange, nullptr},
        {"tarnwick", kSourceTarnwick, nullptr},
    };
    const Row* row = nullptr;
    // Whole words are compared without regard to case, so "IMail" selects the imail row while
    // "imail2" selects none.
    for (const Row& candidate : kRows)
        if (strcasecmp(choice.c_str(), candidate.word) == 0)
            row = &candidate;

    bool created = false;
    if (strcasecmp(choice.c_str(), "none") == 0) {
        DeleteSource(importSource, archiverHeld, restrictionHeld);
        Log(kLogConfig, kLogDebug, smtp.enableSmtp ? "Only archiving SMTP/POP3 email" : "No source selected");
    } else if (!row) {
        if (!choice.empty())
            Log(kLogConfig, kLogDebug, "Source not yet selected (%s)", choice.c_str());
    } else {
        ArchiveSourceSetUp setUp;
        bool proceed = true;
        if (row->folders) {
            setUp.folders = ListSetting(config, root, row->folders);
            if (row->kind == kSourceMailDir && BoolSetting(config, root, ConfigKey("archiver:maildirnew"), 0))
                setUp.flags = kSourceMailDirNew;
            // Without a single folder no source is created, replaced or set up.
            proceed = !setUp.folders.empty();
        } else if (row->kind == kSourceExchange) {
            setUp.mailboxes = BoolSetting(config, root, ConfigKey("archiver:exchangemailboxes"), 1);
            setUp.deleteJournal = BoolSetting(config, root, ConfigKey("archiver:exchangedeletejournal"), 1);
            // "Delete" and "Move" exclude each other; with another word both deleteMoved and
            // moveTo keep their initial values.
            const std::string disposal = TextSetting(config, root, ConfigKey("archiver:exchangemboxdelete"));
            if (strcasecmp(disposal.c_str(), "Delete") == 0)
                setUp.deleteMoved = 1;
            else if (strcasecmp(disposal.c_str(), "Move") == 0)
                setUp.moveTo = TextSetting(config, root, ConfigKey("archiver:exchangemboxmoveto"));
            setUp.journalMailbox = TextSetting(config, root, ConfigKey("archiver:exchangejournalmailbox"));
            setUp.machine = TextSetting(config, root, ConfigKey("users:userimportmachine"));
            setUp.administrator = TextSetting(config, root, ConfigKey("users:userimportadmin"));
            CStr password;
            config.GetPassword(root, ConfigKey("users:userimportadminpass"), password);
            setUp.administratorPassword = password.data ? std::string(password.data, password.length) : "";
            setUp.uncPath = TextSetting(config, root, ConfigKey("archiver:exchangepstuncpath"));
            // The three findings are only logged: proceed stays true and SetUp still receives
            // uncPath. The variable tested, declared in the second condition, is also in scope in
            // the third.
            if (!setUp.uncPath.empty()) {
                if (!FolderExists(setUp.uncPath)) {
                    Log(kLogError, kLogCritical,
                        "The Tarnwick service could not find the specified UNC share: '%s', Exchange archiving will "
                        "not function.%s",
                        setUp.uncPath.c_str(), kShareAdvice);
                } else if (const FolderTestResult tested = TestFolderAccess(setUp.uncPath);
                           tested == kFolderNotWritable) {
                    Log(kLogError, kLogCritical,
                        "The Tarnwick service could not write to the specified UNC share: '%s', Exchange archiving "
                        "will not function.%s",
                        setUp.uncPath.c_str(), kShareAdvice);
                } else if (tested == kFolderNotDeletable) {
                    Log(kLogError, kLogCritical,
                        "The Tarnwick service could not delete from the specified UNC share: '%s', Exchange "
                        "archiving will not function.%s",
                        setUp.uncPath.c_str(), kShareAdvice);
                }
            }
            // Kept apart from pstscan.cfg, since both sources can run at once with restrictions of
            // their own; written first because SetUp gets its name.
            WriteRestrictionsFile(PathIn("pst.cfg").c_str());
            setUp.restrictionsFile = "pst.cfg";
        } else {
            // Reached by the one remaining kind, kSourceTarnwick; a new row with null folders
            // would land here too unless it gets its own branch.
            setUp.mailRoot = PathIn("data/mailroot/");
        }
        if (proceed) {
            // The name decides whether the object is reused. Going from "imail" to "hmail"
            // destroys the old source before the new one is made, while the same choice again
            // keeps the object. Name() therefore has to agree with SourceName for its kind, or
            // each configuration would rebuild the source.
            const char* name = CArchiveSourceFactory::SourceName(row->kind);
            if (importSource && std::strcmp(importSource->Name(), name) != 0)
                DeleteSource(importSource, archiverHeld, restrictionHeld);
            if (!importSource) {
                importSource = factory.NewSource(row->kind, *this);
                created = true;
            }
            const int32_t result = importSource->SetUp(setUp);
            // Which results end the source depends on its kind: three of them for Exchange, only
            // kSetUpRefused for Tarnwick. For the folder sources no result removes it.
            const bool exchangeFailed =
                row->kind == kSourceExchange &&
                (result == CArchiveImportSource::kSetUpUnavailable || result == CArchiveImportSource::kSetUpRefused ||
                 result == CArchiveImportSource::kSetUpBadArgument);
            const bool ownFailed = row->kind == kSourceTarnwick && result == CArchiveImportSource::kSetUpRefused;
            if (exchangeFailed || ownFailed) {
                // Copied before DeleteSource, because the text is reached through the source about
                // to be destroyed.
                const std::string why = importSource->ErrorText() ? importSource->ErrorText() : "";
                DeleteSource(importSource, archiverHeld, restrictionHeld);
                created = false;
                Log(kLogError, kLogCritical,
                    exchangeFailed ? "Error setting up Exchange archive source (%s): Disabling archiving"
                                   : "Error setting up Tarnwick archive source (%s): Disabling archiving",
                    why.c_str());
            }
        }
    }
    if (importSource) {
        // Widened to 64 bits before multiplying: 15 becomes 900000, and from 35792 upwards the
        // product would overflow 32 bits. The schedule is set before Start, so a new source begins
        // with it.
        importSource->SetSchedule(continuous, static_cast<int64_t>(interval) * 60000, nice);
        if (created)
            importSource->Start();
    }
}
