// The antivirus process: for each message it blocks, marks or strips
// attachments of disallowed types (also inside zip and RAR attachments),
// scans attachments with the embedded engine and the configured
// command-line scanners, and by its action settings lets the message pass,
// marks its subject, removes infected attachments with an advice text,
// keeps the message in the Infected Store or deletes it. It sends virus
// notifications and the quarantine alert through the processor's Submit.
// Runs on the main loop thread; the engine updates on its own thread.
#pragma once

#include "core/statistics/named_counters.h"
#include "host/admin_verbs.h"
#include "mailcore/antivirus/antivirus_settings.h"
#include "mailcore/antivirus/cmd_line_scanner.h"
#include "mailcore/pipeline/email_process.h"
#include "mailcore/stores/store_owner.h"
#include "storage/email_header_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAntivirusEngine;
class CAntivirusScan;
class CEmailHeaderStore;
class CEmailStore;
class CKeptMailStore;

class CAntivirus : public CEmailProcess, public CStoreOwner, public CAdminVerbSource {
public:
    // The process's statistics counters, in registration order.
    enum Counter { kInfected, kInfectedMarked, kInfectedDeleted, kInfectedDetached, kCounterCount };

    // "Antivirus" / antivirus, running also on submitted mail. baseFolder is
    // the working folder below which the signatures (antivirus/db/) and the
    // saved attachments (antivirus/) live;
    // the Infected Store keeps its rows in headers (not owned, outlives this).
    explicit CAntivirus(const std::string& baseFolder = "./",
                        CEmailHeaderStore& headers = CEmailHeaderStore::Global());
    ~CAntivirus() override;

    // The process base's settings, then the engine (its failure is logged
    // and scanning by the engine then fails per attachment), the Infected
    // Store (reopened only when its folder changed), the pattern lists and
    // the command-line scanners found on this system. Returns the base's result.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // The message, or null when it was deleted or moved to the Infected
    // Store.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email) override;
    // "EmailInfected", "EmailInfectedMarked", "EmailInfectedDeleted",
    // "EmailInfectedDetached".
    void RegisterCounters() override;
    // A locked log named after the component: the engine's update thread
    // writes to it too.
    CLog* CreateLog() override;
    // The process's figure, the engine's, the pattern lists', the scanners'
    // and the texts'.
    int64_t GetMemoryUsage(CStr& report) override;
    // ANTIVIRUSINFO: the engine's status element (kAdminSuccess).
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;

    // The installer's operations: prepare and remove the signature folder
    // (the engine's answers).
    int Install(CLog* progress);
    int Uninstall();
    // The scan tool: loads the engine with the process's log, updates once
    // and shows the verdict of path; the scan's answer.
    int ScanFileTool(const char* path);

    // The process's one private store, null while none is open.
    CEmailStore* GetInfectedStore() const;
    // The Infected Store ("infected") for the store administration command,
    // while it is open; released blocked messages run the processes again.
    CStoreOwner* StoreOwner() override { return this; }
    int32_t GetExposedStoreCount() override { return GetInfectedStore() ? 1 : 0; }
    CEmailStore* GetExposedStore(int32_t index) override { return index == 0 ? GetInfectedStore() : nullptr; }
    const char* GetStoreSection() override { return GetSectionName(); }
    CAntivirusEngine& Engine() const { return *engine; }
    const CAntivirusSettings& Settings() const { return settings; }
    size_t ScannerCount() const { return scanners.size(); }

private:
    int32_t InfoVerb(CHTTPRequest* request, CAdminReply* reply);
    // Submits the virus notification: stored in store, then queued.
    void SendNotice(CEmailStore* store, CEmail& email, const CAntivirusScan& scan);
    void Count(Counter which);

    std::string baseFolder;
    std::unique_ptr<CAntivirusEngine> engine;
    CAntivirusSettings settings;
    std::vector<std::unique_ptr<CCmdLineScanner>> scanners;
    std::unique_ptr<CKeptMailStore> infected;
    CNamedCounters counters;
};
