/*
 * Removes stored attachments older than a cutoff and warns when the store reaches its alert
 * levels. Run works on the caller's thread and Start on a separate one; both go through Pass,
 * where passLock admits one pass at a time and guards the alert state. Pass collects the ids that
 * are due, removes them, then measures the store, and looks at the stop token between these steps.
 */
#include "mailcore/attachments/attach_expiry.h"

#include "core/service/component.h"
#include "core/logs/log.h"
#include "core/statistics/statistic.h"
#include "storage/bin_store.h"
#include "storage/storage_result.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

CAttachExpiry::CAttachExpiry(CBinStore& binStore, CAppComponent& owner) : store(binStore), component(owner) {}

CAttachExpiry::~CAttachExpiry()
{
    // The thread still uses passLock, alerted and running, so it has to end before they are
    // destroyed.
    Stop();
}

int32_t CAttachExpiry::Run(const AttachExpirySettings& settings, int64_t now)
{
    // A default stop token never reports a request, so Stop does not cut this pass short.
    return Pass(settings, now, std::stop_token());
}

bool CAttachExpiry::Start(AttachExpirySettings settings, int64_t now)
{
    if (Running())
        return false;
    // The thread of the last pass has ended; its object is replaced.
    thread = std::make_unique<CThread>("AttachExpiry");
    // Set before the thread starts: a short pass could otherwise clear the flag first, and a late
    // true would then block every later Start. A failed start has no pass to clear it, so that is
    // done below.
    running.store(true, std::memory_order_release);
    if (thread->StartBody([this, settings = std::move(settings), now](std::stop_token stop) {
            Pass(settings, now, stop);
            // The release pairs with the acquire in Running: whoever reads this false also sees
            // what the pass wrote.
            running.store(false, std::memory_order_release);
        }) != 1) {
        running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void CAttachExpiry::Stop()
{
    if (thread)
        thread->Stop();
}

int32_t CAttachExpiry::Pass(const AttachExpirySettings& settings, int64_t now, std::stop_token stop)
{
    std::lock_guard<std::mutex> hold(passLock);
    int32_t count = 0;
    if (settings.action != kAttachExpireNone && settings.expirySeconds > 0) {
        // With now 1000000 and expirySeconds 86400 the cutoff is 913600: an instance added at
        // 913599 is due, one added at 913600 stays.
        const int64_t cutoff = now - settings.expirySeconds;
        // The ids are taken first, as removing rewrites the ".meta" files the
        // walk reads. Adds go on meanwhile: each removal checks again, under
        // the store's lock, that its instance is still the old one, and moves
        // a content only when no live instance is left to need it.
        std::vector<std::string> due;
        store.ForEachEntryWhile([&](CBinStoreEntry& entry) {
            for (size_t i = 0; i < entry.instances.size(); ++i) {
                const CBinStoreInstance& instance = entry.instances[i];
                if (!(instance.flg & kBinInstanceRemoved) && instance.add < cutoff)
                    due.push_back(store.InstanceId(entry, static_cast<int32_t>(i)));
            }
            // Returning false ends the walk; the removal loop then stops at once too, leaving the
            // collected ids for a later pass.
            return !stop.stop_requested();
        });
        const char* folder = nullptr;
        if (settings.action == kAttachExpireMove && !settings.moveTo.empty()) {
            std::error_code error;
            // The error_code form reports failure without throwing, and a folder that already
            // exists is no error.
            std::filesystem::create_directories(settings.moveTo, error);
            folder = settings.moveTo.c_str();
        }
        for (const std::string& id : due) {
            if (stop.stop_requested())
                break;
            const int32_t removed = store.RemoveFile(id.c_str(), folder, true, cutoff);
            if (removed == kStorageOk)
                ++count;
            else if (removed != kBinNoInstance && removed != kBinMissing)  // not there any more
                component.Log(kLogWarning, kLogCritical, "Could not expire stored attachment (Error:%ld)",
                              static_cast<long>(-removed));
        }
        if (settings.expired && count > 0)
            settings.expired->Add(count);
        if (count > 0)
            component.Log(kLogMessage, kLogGeneral, "Expired %ld stored attachments", static_cast<long>(count));
    }
    // A stopped pass leaves the alert state as it was; what it removed is already counted and
    // logged.
    if (stop.stop_requested())
        return count;
    const int64_t live = store.Live();
    // Whole GB, rounded down: 2097151 KB count as 1 GB, 2097152 KB as 2.
    const int64_t sizeGB = store.SizeKB() / (1024 * 1024);
    const bool over = (settings.alertCount > 0 && live >= settings.alertCount) ||
                      (settings.alertSizeGB > 0 && sizeGB >= settings.alertSizeGB);
    // Warns once per crossing: the warning is possible again only after a pass has found the store
    // below its levels.
    if (over && !alerted)
        component.Log(kLogWarning, kLogCritical, "Attachment store holds %ld files (%ld GB), reaching its alert level",
                      static_cast<long>(live), static_cast<long>(sizeGB));
    alerted = over;
    return count;
}
