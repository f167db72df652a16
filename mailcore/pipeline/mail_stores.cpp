// The mail server's message stores.
#include "mailcore/pipeline/mail_stores.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "mailcore/pipeline/in_hand_note.h"
#include "mailcore/pipeline/unclean_end_counts.h"
#include "message/email.h"
#include "storage/storage_result.h"

#include <utility>
#include <string>

namespace {

struct StoreSetting {
    const char* displayName;
    const char* folderKey;
    const char* headerName;  // null: the store does not mirror its headers
    const char* foundLine;
    const char* failureLine;
};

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

// A message in hand at this many unclean ends in a row is kept aside.
constexpr int32_t kUncleanEndsKeptAside = 2;

constexpr char kErrorMeta[] = "This email may have caused an unrecoverable error in the application";

// What the cleansing did with a message in hand at an unclean end.
enum class InHandFate {
    kProcessAgain,  // left to be processed again
    kKeptAside,     // moved to the Error store
    kMoveFailed,    // the move to the Error store failed: the message stays where it was
};

void SaveCounts(const CUncleanEndCounts& counts, CLog* log)
{
    if (!counts.Save() && log)
        log->Printf(kLogError, kLogCritical, "Could not write the count of unclean ends '%s'", counts.Path().c_str());
}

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
    const char* path = folder.data ? folder.data : "";
    const int scanned = stores[role]->Open(setting.displayName, path, setting.headerName != nullptr, cacheSize);
    if (!log)
        return;
    if (scanned != kStorageOk || !*path)
        log->Printf(kLogError, kLogCritical, setting.failureLine, path);
    else
        log->Printf(kLogConfig, kLogVerbose, setting.foundLine, path);
}

void CMailStores::SetUpAll(CConfig& config, CXMLElement* root, CLog* log)
{
    for (Role role : {kRecv, kIn, kProcess, kQueue, kOut})
        SetUp(role, config, root, log);
    int32_t cacheKB = -1;
    config.GetLong(root, ConfigKey("smtpsender:storecache"), &cacheKB);
    SetUp(kError, config, root, log, cacheKB < 0 ? -1 : cacheKB * 1024);
    for (Role role : {kRetry, kSent, kRetrain})
        SetUp(role, config, root, log);
}

void CMailStores::Requeue(CLog* log)
{
    Get(kRecv).Clear(-1);
    const std::pair<Role, Role> moves[] = {{kOut, kQueue}, {kProcess, kIn}};
    for (const auto& [from, to] : moves) {
        CDocumentFileStore& source = Get(from).Files();
        CDocumentFileStore& target = Get(to).Files();
        if (source.MoveAllTo(target) != kStorageOk && log)
            log->Printf(kLogError, kLogCritical, "Error requeuing store '%s' to '%s'", source.Folder().c_str(),
                        target.Folder().c_str());
    }
}

std::string CMailStores::Cleanse(CLog* log)
{
    if (log) {
        log->Printf(kLogMessage, kLogDebug, "Cleansing stores...");
        log->Flush(1);
    }
    // Messages handed off whole but not yet put into place go on; cut-off
    // writes go.
    for (const auto& store : stores) {
        store->Files().PlaceHandedOff();
        store->Files().RemoveInterrupted();
    }

    // A message in hand at this end: kept aside at the second in a row,
    // else processed again.
    auto inHand = [&](CUncleanEndCounts& counts, CEmailStore& from, CEmail& email) {
        const int32_t ends = counts.CountEnd(email.GetName());
        if (ends < kUncleanEndsKeptAside) {
            if (log)
                log->Printf(kLogMessage, kLogGeneral, "Email <%s> was in hand at an unclean end: processing it again",
                            email.GetName());
            return InHandFate::kProcessAgain;
        }
        email.SetMeta("error", kErrorMeta);
        if (from.Move(&email, Get(kError), false) != kStorageOk)
            return InHandFate::kMoveFailed;
        if (log)
            log->Printf(kLogError, kLogCritical,
                        "Email <%s> was in hand at %ld unclean ends in a row: put into the Error store",
                        email.GetName(), static_cast<long>(ends));
        return InHandFate::kKeptAside;
    };

    // A store whose message cannot be moved is logged and left as it is:
    // its counts stay as they were read, and the other store still runs.
    std::string first;
    {
        const std::string& folder = Get(kProcess).Files().Folder();
        CUncleanEndCounts counts(folder);
        const std::string noted = CInHandNote::TakeNoted(folder);
        bool failed = false;
        if (!noted.empty()) {
            // Noted before it was taken: still in In when the end came first.
            CEmailStore* holder = &Get(kProcess);
            std::unique_ptr<CEmail> email = holder->FindByName(noted.c_str());
            if (!email)
                email = (holder = &Get(kIn))->FindByName(noted.c_str());
            if (email) {
                const InHandFate fate = inHand(counts, *holder, *email);
                failed = fate == InHandFate::kMoveFailed;
                // Back in In under In's name, where the processor finds it first.
                if (fate == InHandFate::kProcessAgain &&
                    (holder == &Get(kIn) || holder->Move(email.get(), Get(kIn), false) == kStorageOk))
                    first = noted;
            }
        }
        if (failed) {
            if (log)
                log->Printf(kLogError, kLogCritical,
                            "An email in the 'Processing' store is corrupt and has caused an exception");
        } else {
            SaveCounts(counts, log);
        }
    }
    {
        CEmailStore& out = Get(kOut);
        CUncleanEndCounts counts(out.Files().Folder());
        bool failed = false;
        while (!failed) {
            std::unique_ptr<CEmail> email = out.GetFirst();
            if (!email)
                break;
            const InHandFate fate = inHand(counts, out, *email);
            failed = fate == InHandFate::kMoveFailed ||
                     (fate == InHandFate::kProcessAgain && out.Move(email.get(), Get(kQueue), false) != kStorageOk);
        }
        if (failed) {
            if (log)
                log->Printf(kLogError, kLogCritical, "An email in the 'Out' store is corrupt and has caused an exception");
        } else {
            SaveCounts(counts, log);
        }
    }
    return first;
}

void CMailStores::ForgetUncleanEnds()
{
    for (Role role : {kProcess, kOut})
        CUncleanEndCounts::Forget(Get(role).Files().Folder());
}
