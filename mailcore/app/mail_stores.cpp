// The mail server's message stores.
#include "mailcore/app/mail_stores.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "message/email.h"
#include "storage/storage_result.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <string>

namespace {

// Keeps one e-mail store per role, with a fixed table that gives each role its name, folder
// setting and log lines. The constructor creates the stores unopened, and the set-up calls then
// open them on the configured folders, so requeuing and cleansing have to come after set-up.
// Requeuing moves whole folders of interrupted work back a stage, while cleansing handles single
// messages and sets suspects aside in the Error store. Problems are reported through the log and
// do not stop the remaining stores from being handled.
struct StoreSetting {
    const char* displayName;
    const char* folderKey;
    const char* headerName;  // null: the store does not mirror its headers
    const char* foundLine;
    const char* failureLine;
};

// Indexed directly by role, so the rows must stay in the order of the Role values. A missing row
// would still compile and leave null strings. Both log lines are used as formats with the path as
// the one argument, so each needs exactly one %s.
const StoreSetting kStoreSettings[CMailStores::kRoleCount] = {
    {"Recv Store", ConfigKey("directories:receivingmail"), nullptr, "Receiving mail directory: %s",
     "Receiving mail directory not found and cannot be created: %s"},
    {"In Store", ConfigKey("directories:incomingmail"), nullptr, "Incoming mail directory: %s",
     "Incoming mail directory not found and cannot be created: %s"},
    {"Process Store", ConfigKey("directories:processingmail"), nullptr, "Mail processing directory: %s",
     "Mail processing directory not found and cannot be created: %s"},
    {"Queue Store", ConfigKey("directories:queuedmail"), nullptr, "Mail queue directory: %s",
     "Mail queue directory not found and cannot be created: %s"},
    {"Out Store", ConfigKey("directories:outgoingmail"), nullptr, "Outgoing mail directory: %s",
     "Outgoing mail directory not found and cannot be created: %s"},
    {"Retry Store", ConfigKey("directories:retrymail"), nullptr, "Mail retry directory: %s",
     "Mail retry directory not found and cannot be created: %s"},
    {"Sent Store", ConfigKey("directories:sentmail"), "sent", "Sent mail directory: %s",
     "Sent Mail directory not found and cannot be created: %s"},
    {"Retrain Store", ConfigKey("directories:retraining"), nullptr, "Retraining mail directory: %s",
     "Retraining Mail directory not found and cannot be created: %s"},
    {"Error Store", ConfigKey("directories:errormail"), "error", "Mail error directory: %s",
     "Mail error directory not found and cannot be created: %s"},
};

constexpr char kErrorMeta[] = "This email may have caused an unrecoverable error in the application";

}  // namespace

CMailStores::CMailStores(CEmailHeaderStore& headers)
{
    for (int32_t role = 0; role < kRoleCount; ++role) {
        const StoreSetting& setting = kStoreSettings[role];
        stores[role] = std::make_unique<CEmailStore>(setting.headerName, setting.headerName != nullptr, headers);
    }
}

void CMailStores::SetUp(Role role, CConfig& config, CXMLElement* root, CLog* log, int32_t cacheSize)
{
    const StoreSetting& setting = kStoreSettings[role];
    CStr folder;
    config.GetString(root, setting.folderKey, folder);
    // An unset folder becomes an empty string, because the path also goes to a %s in the log line.
    const char* path = folder.data ? folder.data : "";
    const int scanned = stores[role]->Open(setting.displayName, path, setting.headerName != nullptr, cacheSize);
    if (!log)
        return;
    // An empty path counts as a failure even when Open reports success.
    if (scanned != kStorageOk || !*path)
        log->Printf(kLogError, kLogCritical, setting.failureLine, path);
    else
        log->Printf(kLogConfig, kLogVerbose, setting.foundLine, path);
}

// Returns 1 even when a folder could not be opened; such a failure shows only in the log.
int CMailStores::SetUpAll(CConfig& config, CXMLElement* root, CLog* log)
{
    for (Role role : {kRecv, kIn, kProcess, kQueue, kOut})
        SetUp(role, config, root, log);
    int32_t cacheKB = -1;
    config.GetLong(root, ConfigKey("smtpsender:storecache"), &cacheKB);
    // The setting is in KB and is passed on in bytes: 64 becomes 65536. An absent or negative
    // value becomes -1.
    SetUp(kError, config, root, log, cacheKB < 0 ? -1 : cacheKB * 1024);
    for (Role role : {kRetry, kSent, kRetrain})
        SetUp(role, config, root, log);
    return 1;
}

void CMailStores::Requeue(CLog* log)
{
    Get(kRecv).Clear(-1);
    // Out goes back to Queue and Process to In, so unfinished messages take their interrupted
    // stage again.
    const std::pair<Role, Role> moves[] = {{kOut, kQueue}, {kProcess, kIn}};
    for (const auto& [from, to] : moves) {
        CDocumentFileStore& source = Get(from).Files();
        CDocumentFileStore& target = Get(to).Files();
        // A failed move is logged and the next pair is still tried.
        if (source.MoveAllTo(target) != 0 && log)
            log->Printf(kLogError, kLogCritical, "Error requeuing store '%s' to '%s'", source.Folder().c_str(),
                        target.Folder().c_str());
    }
}

void CMailStores::Cleanse(CLog* log)
{
    if (log) {
        log->Printf(kLogMessage, kLogDebug, "Cleansing stores...");
        log->Flush(1);
    }
    // Out must stay last: its leftover messages go to Queue, whose own first message has by then
    // been dealt with. Otherwise one of them could be taken for Queue's suspect.
    const std::pair<Role, const char*> order[] = {
        {kQueue, "An email in the 'Queue' store is corrupt and has caused an exception"},
        {kIn, "An email in the 'Incoming' store (emailin/) is corrupt and has caused an exception. Please remove any "
              "files from that directory to continue"},
        {kProcess, "An email in the 'Processing' store is corrupt and has caused an exception"},
        {kOut, "An email in the 'Out' store is corrupt and has caused an exception"},
    };
    for (const auto& [role, failure] : order) {
        // Caught per store, so a failure in one does not keep the others from being cleansed.
        try {
            CEmailStore& store = Get(role);
            // Only the first message is suspected; an empty store gives null and is skipped. The
            // note is set before the move, on the same object that is moved.
            if (std::unique_ptr<CEmail> first = store.GetFirst()) {
                first->SetMeta("error", kErrorMeta);
                if (store.Move(first.get(), Get(kError), false) != kStorageOk)
                    throw std::runtime_error("move to the Error store failed");
            }
            if (role != kOut)
                continue;
            // With A, B and C in Out, A has gone to Error and B and C go to Queue. The loop ends
            // only when Out is empty, so a failed move has to throw rather than continue.
            while (std::unique_ptr<CEmail> next = store.GetFirst()) {
                if (store.Move(next.get(), Get(kQueue), false) != kStorageOk)
                    throw std::runtime_error("move to the Queue store failed");
            }
        } catch (const std::exception&) {
            if (log)
                log->Printf(kLogError, kLogCritical, "%s", failure);
        }
    }
}
