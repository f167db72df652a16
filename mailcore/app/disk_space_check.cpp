// The disk-space check of the stores' volumes and its alert message.
#include "mailcore/app/disk_space_check.h"

#include "core/logs/log.h"
#include "foundation/text/size_text.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "storage/email_store.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

namespace {

// Measures the volumes that hold the mail stores and mails the administrators when one runs low.
// Check walks the stores, CheckStoreSpace adds one line for each low volume, and SendAlert puts
// the collected lines into a single message. alertSent is the state kept between checks: it is set
// once a message was submitted, holds back further mail while space stays low, and is cleared by a
// check that finds nothing low.
constexpr uint64_t kGigabyteKB = 1048576;

// A size in kilobytes as the alert writes it: megabytes, or gigabytes above
// one gigabyte.
std::string DiskSizeText(uint64_t kilobytes)
{
    char text[kSizeTextSize];
    // Exactly 1048576 KB is still written in megabytes; gigabytes start above it.
    SizeText(text, kilobytes, kilobytes > kGigabyteKB ? "GB" : "MB", 1024);
    return text;
}

}  // namespace

bool CDiskSpaceCheck::QueryVolume(const char* folder, DiskVolume& volume)
{
    struct stat info {};
    struct statvfs space {};
    if (!folder || stat(folder, &info) != 0 || statvfs(folder, &space) != 0)
        return false;
    volume.device = static_cast<uint64_t>(info.st_dev);
    // f_blocks and f_bavail are counted in units of f_frsize; f_bsize steps in where that is
    // reported as 0.
    const uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
    volume.totalKB = static_cast<uint64_t>(space.f_blocks) * unit / 1024;
    // f_bavail leaves out the blocks reserved for the superuser, so this is the space an ordinary
    // process can use.
    volume.availableKB = static_cast<uint64_t>(space.f_bavail) * unit / 1024;
    std::error_code error;
    std::filesystem::path mount = std::filesystem::absolute(folder, error);
    if (error)
        mount = folder;
    // Climbs while the parent lies on the same device; the last folder reached is the mount point.
    // With a volume mounted at /var, /var/mail/in ends at /var. The root is its own parent, which
    // ends the loop there.
    while (mount.has_parent_path() && mount.parent_path() != mount) {
        struct stat parent {};
        if (stat(mount.parent_path().c_str(), &parent) != 0 || parent.st_dev != info.st_dev)
            break;
        mount = mount.parent_path();
    }
    volume.name = mount.string();
    return true;
}

CDiskSpaceCheck::CDiskSpaceCheck(VolumeQuery query) : volumeQuery(std::move(query)) {}

void CDiskSpaceCheck::SetMinimums(uint64_t newMinimumKB, uint64_t newMinimumPercent)
{
    minimumKB = newMinimumKB;
    minimumPercent = newMinimumPercent;
}

void CDiskSpaceCheck::CheckStoreSpace(const std::string& folder, std::vector<uint64_t>& seen,
                                      std::string& alertText, CLog* log)
{
    if (folder.empty() || !volumeQuery)
        return;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    const std::string path = error ? folder : absolute.string();
    DiskVolume volume;
    if (!volumeQuery(path.c_str(), volume))
        return;
    // Stores often share a volume. The first store on it records the device, so the volume is
    // judged and reported once, under that store's path.
    if (std::find(seen.begin(), seen.end(), volume.device) != seen.end())
        return;
    seen.push_back(volume.device);
    // A volume that reports no size cannot be judged, and the division below would fail on it.
    if (volume.totalKB == 0)
        return;
    // The division rounds down: 1999 KB free of 100000 KB gives 1, which is low for a minimum of 2
    // percent. Both minimums must be met; a minimum of 0 is met by any volume.
    const uint64_t percent = volume.availableKB * 100 / volume.totalKB;
    if (volume.availableKB >= minimumKB && percent >= minimumPercent)
        return;
    const std::string line = "Error disk space too low: " + DiskSizeText(volume.availableKB) + " remains (" +
                             std::to_string(percent) + "% of " + DiskSizeText(volume.totalKB) + ") on " +
                             volume.name + " for '" + path + "'";
    if (log)
        log->Write(kLogError, kLogCritical, line.c_str());
    alertText += line + "\r\n";
}

DiskCheckResult CDiskSpaceCheck::Check(CMailStores& stores, CEmailProcessOwner* owner, CEmailStore* workStore,
                                       const char* product, const char* section, CLog* log)
{
    std::string alertText;
    std::vector<uint64_t> seen;
    for (int32_t role = 0; role < CMailStores::kRoleCount; ++role)
        CheckStoreSpace(stores.Get(static_cast<CMailStores::Role>(role)).Files().Folder(), seen, alertText, log);
    // Enough space everywhere arms the alert again, so the next shortage sends a new message.
    if (alertText.empty()) {
        alertSent = false;
        return kDiskSpaceOk;
    }
    // Just the mail is held back; CheckStoreSpace has already logged the low volumes again.
    if (alertSent)
        return kDiskAlertPending;
    return SendAlert(owner, workStore, product, section, alertText, log);
}

DiskCheckResult CDiskSpaceCheck::SendAlert(CEmailProcessOwner* owner, CEmailStore* workStore, const char* product,
                                           const char* section, const std::string& alertText, CLog* log)
{
    CSZList* admins = owner ? owner->GetAdminAddresses() : nullptr;
    // A missing owner leaves admins null and returns here, so the code below may use owner without
    // a test.
    if (!admins || admins->count == 0 || !admins->items[0] || !*admins->items[0]) {
        if (log)
            log->Write(kLogError, kLogCritical, "No admin email addresses defined cannot send email disk space alert");
        return kDiskAlertNoAdmin;
    }
    auto alert = std::make_unique<CEmail>();
    if (!workStore || alert->Create(&workStore->Files(), owner->GetPrimaryDomain(), 0) != kEmailOk) {
        if (log)
            log->Write(kLogError, kLogCritical, "Could not create email disk space alert email");
        return kDiskAlertFailed;
    }
    const char* first = admins->items[0];
    CStr line;
    line.Format("<%s> \"%s\"", first, product);
    alert->SetFrom(line.data);
    alert->SetSender(first);
    line.Format("%s Alert: Disk space has reached mimimum limit on one of more device.", product);
    alert->subjectField.Set(line.data);
    const std::string dashes(62, '-');
    std::string body = std::string("This is an automatic notification from your installation of ") + product +
                       ".\r\n\r\n" + dashes + "\r\n\r\n" + alertText + dashes + "\r\n\r\n";
    alert->contentType.Set("text/plain; charset=us-ascii");
    CStr bodyText;
    // The text goes through "%s" because it holds percent signs of its own, as in "(3% of"; used
    // as the format it would be read as directives.
    bodyText.Format("%s", body.c_str());
    alert->SetBodyText(bodyText);
    AddAdministratorRecipients(*alert, *admins);
    // This standard header lets automatic responders recognize the message and not reply to it.
    alert->SetHeader("Auto-Submitted:", "auto-generated");
    alert->SetHeader("X-TWK-AutoGenerated:", section);
    alert->SetHeader("X-TWK-Type:", "DiskAlert");
    alert->SetMeta("systype", "diskalert");
    alert->SetDate(static_cast<int64_t>(std::time(nullptr)));
    alert->SetModified(1);
    // A message that was not accepted is deleted from the work store, so failed attempts do not
    // pile up there.
    if (!owner->Submit(workStore, *alert, false)) {
        workStore->Delete(alert.get());
        if (log)
            log->Write(kLogError, kLogCritical, "Could not create email disk space alert email");
        return kDiskAlertFailed;
    }
    // Set on success alone: after a failure or without an administrator, the next check tries
    // again.
    alertSent = true;
    return kDiskAlertSent;
}
