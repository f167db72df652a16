// The antivirus process.
#include "mailcore/antivirus/antivirus_process.h"

#include "core/admin_result.h"
#include "core/app_host.h"
#include "core/config.h"
#include "core/locked_log.h"
#include "core/statistic.h"
#include "core/statistics.h"
#include "foundation/sz_list.h"
#include "host/admin_reply.h"
#include "mailcore/antivirus/antivirus_engine.h"
#include "mailcore/antivirus/antivirus_notice.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/antivirus_scan.h"
#include "mailcore/antivirus/antivirus_scan_tool.h"
#include "mailcore/email_process_owner.h"
#include "message/email.h"
#include "net/http_request.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <strings.h>

#include <cstring>
#include <filesystem>

namespace {

constexpr const char* kCounterNames[CAntivirus::kCounterCount] = {
    "EmailInfected", "EmailInfectedMarked", "EmailInfectedDeleted", "EmailInfectedDetached"};

// Fixed parts of the memory report: the engine object and its update state.
constexpr int64_t kEngineBytes = 84 + 372;
constexpr int64_t kScannerBytes = 56;

std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string SameFolderForm(const std::string& folder)
{
    std::string text = folder;
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return WithSlash(std::filesystem::path(text).lexically_normal().string());
}

}  // namespace

CAntivirus::CAntivirus(const std::string& baseFolder)
    : CEmailProcess("Antivirus", "antivirus"), baseFolder(WithSlash(baseFolder.empty() ? "./" : baseFolder)),
      engine(std::make_unique<CAntivirusEngine>(this->baseFolder + CAntivirusEngine::kDefaultFolder))
{
    runOnSubmitted = 1;
}

CAntivirus::~CAntivirus() = default;

CLog* CAntivirus::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

int CAntivirus::Configure(CConfig* config, CXMLElement* root, int flag)
{
    const int result = CEmailProcess::Configure(config, root, flag);
    if (!config)
        return result;
    if (GetLog())
        GetLog()->Configure(config, root, "antivirus");

    settings.ReadEngineKeys(*config, root);
    Log(kLogMessage, kLogDebug, "Initializing Antivirus engine...");
    const int initialised = engine->Initialize(GetLog());
    if (initialised == kAvOk) {
        engine->SetProxy(settings.proxyType, settings.proxyHost.c_str(), settings.proxyPort, settings.proxyUser.c_str(),
                         settings.proxyPassword.c_str());
        engine->SetUpdateInterval(static_cast<int64_t>(settings.updateIntervalHours) * 3600);
        Log(kLogMessage, kLogDebug, "Antivirus engine initialization success");
    } else {
        const char* why = initialised == kAvEngineRefused  ? "(Antivirus engine initialization failure)"
                          : initialised == kAvNotAvailable ? "(Antivirus not correctly installed)"
                          : initialised == kAvMissingLibrary ? "(Antivirus missing a required DLL)"
                                                             : "(unknown error)";
        Log(kLogError, kLogCritical,
            "Antivirus engine initialization failure %s: No emails will be scanned for virus. Check your "
            "installation, and if the problem persists reinstall the product",
            why);
    }

    settings.ReadProcessKeys(*config, root);
    if ((settings.action & kAvActionKeep) && !settings.infectedFolder.empty())
        OpenInfectedStore(settings.infectedFolder);

    scanners.clear();
    scanners = DetectCmdLineScanners(settings.scanners, GetLog());
    return result;
}

void CAntivirus::OpenInfectedStore(const std::string& folder)
{
    const std::string wanted = SameFolderForm(folder);
    if (infectedStore && wanted == infectedFolder)
        return;
    infectedStore.reset();
    std::error_code error;
    std::filesystem::create_directories(wanted, error);
    infectedStore = std::make_unique<CEmailStore>("infected");
    infectedStore->Open("Infected Store", wanted.c_str(), false, -1);
    infectedFolder = wanted;
}

void CAntivirus::RegisterCounters()
{
    for (int i = 0; i < kCounterCount; ++i) {
        counters[i] = nullptr;
        if (GetStatistics())
            GetStatistics()->GetStat(kStatCounter, kCounterNames[i], &counters[i]);
    }
}

void CAntivirus::Count(Counter which)
{
    if (counters[which])
        counters[which]->Add(1);
}

std::string CAntivirus::ProductName() const
{
    CAppHost* host = GetAppHost();
    const char* name = host ? host->GetProductName() : nullptr;
    return name && *name ? name : "Quarn";
}

CEmail* CAntivirus::ProcessEmail(CEmailStore* workStore, CEmail* email)
{
    if (!email)
        return nullptr;
    std::unique_ptr<CEmail> owned(email);
    const std::string subjectText = email->GetSubject() ? email->GetSubject() : "";
    if (email->IsEncrypted()) {
        Log(kLogMessage, kLogGeneral, "Not checking email %s %s because it is encrypted", subjectText.c_str(),
            email->GetName());
        return owned.release();
    }

    AntivirusScanContext context;
    context.settings = &settings;
    context.engine = engine.get();
    context.scanners = &scanners;
    context.log = GetLog();
    context.detached = counters[kInfectedDetached];
    context.scanFolder = baseFolder + "antivirus/";
    context.tempFolder = baseFolder + "temp/";
    CAntivirusScan scan(context);
    scan.Run(*email);

    CSZList* admins = GetAdminAddresses();
    if ((scan.keep || scan.marked || !scan.allowed) && admins && admins->count > 0 && settings.notify)
        SendNotice(workStore, *email, scan);

    if ((settings.action & kAvActionKeep) && (scan.marked || !scan.allowed))
        scan.keep = true;
    if (!scan.allowed && !(settings.action & kAvActionBlock)) {
        scan.marked = true;
        scan.allowed = true;
    }
    if (scan.marked && !(settings.action & kAvActionMark)) {
        Count(kInfected);
        Count(kInfectedMarked);
        scan.marked = false;
    }

    if (!scan.allowed) {
        email->SetMeta("action", "blocked");
        Count(kInfected);
        Log(kLogMessage, kLogFull, "Antivirus blocked '%s' (%s) because %s", subjectText.c_str(), email->GetName(),
            scan.actionText.c_str());
    } else if (!scan.marked) {
        Log(kLogMessage, kLogFull, "Antivirus allowed '%s' (%s)", subjectText.c_str(), email->GetName());
    } else {
        email->PrefixSubject(settings.markString.c_str());
        Count(kInfectedMarked);
        if (!scan.actionText.empty())
            Log(kLogMessage, kLogFull, "Antivirus marked '%s' (%s) as potentially infected  because %s",
                subjectText.c_str(), email->GetName(), scan.actionText.c_str());
        else
            Log(kLogMessage, kLogFull, "Antivirus marked '%s' (%s) as potentially infected", subjectText.c_str(),
                email->GetName());
    }
    if (scan.keep) {
        email->SetMeta("reason", scan.actionText.c_str());
        email->SetMeta("reasondata", scan.virusName.c_str());
        email->SetMeta("virus", scan.virusName.c_str());
    }

    if (!scan.allowed) {
        if (!scan.keep || !infectedStore) {
            if (workStore)
                workStore->Delete(email);
            Count(kInfectedDeleted);
        } else {
            email->SetMeta("action", "blocked");
            if (!workStore || workStore->Move(email, *infectedStore, true) != kStorageOk)
                infectedStore->Add(email);
            CheckQuarantine(workStore);
        }
        return nullptr;
    }
    if (scan.keep && infectedStore) {
        email->SetMeta("action", scan.marked ? "marked" : "detached");
        // The copy is written under the same name; the message itself stays
        // where it is and is written again when it moves on.
        const std::string path = email->GetPath() ? email->GetPath() : "";
        infectedStore->Add(email);
        email->SetPath(path.empty() ? nullptr : path.c_str());
        email->SetModified(1);
        CheckQuarantine(workStore);
    }
    return owned.release();
}

void CAntivirus::SendNotice(CEmailStore* store, CEmail& email, const CAntivirusScan& scan)
{
    AntivirusNoticeFacts facts;
    facts.allowed = scan.allowed;
    facts.marked = scan.marked;
    facts.reason = scan.reasonText;
    facts.subject = email.GetSubject() ? email.GetSubject() : "";
    if (CEmailAddress* sender = email.GetSender())
        facts.sender = sender->GetAddress(true) ? sender->GetAddress(true) : "";
    for (int32_t i = 0; i < email.GetRecipientCount(); ++i)
        facts.recipients.emplace_back(email.GetRecipient(i));
    facts.primaryDomain = GetPrimaryDomain() ? GetPrimaryDomain() : "";
    facts.infectedNames = scan.infectedNames;
    facts.virusNames = scan.virusNames;
    facts.blockedFile = scan.blockedFile;
    facts.productName = ProductName();
    SubmitNew(store, MakeAntivirusNotice(settings.notice, facts, *GetAdminAddresses()));
}

void CAntivirus::CheckQuarantine(CEmailStore* store)
{
    if (!settings.quarantineAlert || !infectedStore || !GetAdminAddresses())
        return;
    if (infectedStore->Files().GetCount() != settings.alertAfter)
        return;
    SubmitNew(store, MakeQuarantineAlert(*GetAdminAddresses(), ProductName(), settings.alertAfter,
                                         GetPrimaryDomain() ? GetPrimaryDomain() : ""));
}

void CAntivirus::SubmitNew(CEmailStore* store, std::unique_ptr<CEmail> email)
{
    if (!email || !store || !owner)
        return;
    if (store->Add(email.get()) != kStorageOk)
        return;
    CEmail* given = email.get();
    if (!owner->Submit(store, given, false, false)) {
        Log(kLogWarning, kLogGeneral, "Antivirus could not submit '%s' (%s)",
            email->GetSubject() ? email->GetSubject() : "", email->GetName());
        store->Delete(email.get());
    }
}

int64_t CAntivirus::GetMemoryUsage(CStr& report)
{
    int64_t bytes = CEmailProcess::GetMemoryUsage(report);
    bytes += engine->TextBytes() + kEngineBytes;
    bytes += settings.TextBytes();
    for (const auto& scanner : scanners)
        bytes += scanner->TextBytes() + kScannerBytes;
    return bytes;
}

int32_t CAntivirus::Command(const char* verb, int flags, CHTTPRequest* request, CAdminReply* reply)
{
    if (!verb || !reply || strcasecmp(verb, "ANTIVIRUSINFO") != 0)
        return kAdminNotHandled;
    const char* options = request ? request->GetParam(7, "options", 1) : nullptr;
    engine->GetInfoXML(options ? options : "", reply->text);
    return kAdminSuccess;
}

int CAntivirus::Install(CLog* progress)
{
    return engine->Install(progress);
}

int CAntivirus::Uninstall()
{
    return engine->Uninstall();
}

int CAntivirus::ScanFileTool(const char* path)
{
    return RunAntivirusScanTool(*engine, GetLog(), path);
}
