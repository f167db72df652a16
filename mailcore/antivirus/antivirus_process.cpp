// The antivirus process.
#include "mailcore/antivirus/antivirus_process.h"

#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/logs/locked_log.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "foundation/containers/sz_list.h"
#include "host/admin_reply.h"
#include "mailcore/antivirus/antivirus_engine.h"
#include "mailcore/antivirus/antivirus_notice.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/antivirus_scan.h"
#include "mailcore/antivirus/antivirus_scan_tool.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/kept_mail_store.h"
#include "mailcore/store_alert.h"
#include "message/email.h"
#include "net/http_request.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"


#include <cstring>
#include <filesystem>

namespace {

// The names are matched to enum Counter by position, so both must change together. A missing name
// would still compile and leave a null pointer at the end of the array.
constexpr const char* kCounterNames[CAntivirus::kCounterCount] = {
    "EmailInfected", "EmailInfectedMarked", "EmailInfectedDeleted", "EmailInfectedDetached"};

// Fixed parts of the memory report: the engine object and its update state.
constexpr int64_t kEngineBytes = 84 + 372;
// Counted once per configured scanner, on top of the bytes of its texts.
constexpr int64_t kScannerBytes = 56;

const StoreAlertText kQuarantineAlert = {
    "%s Alert: Antivirus Quarantine contains more than %ld suspect emails.",
    "This is an automatic notification from your installation of %s.\r\n\r\n"
    "The virus Quarantine store contains more than %ld suspect emails.\r\n"
    "Please use the administration interface included with your installation to check these emails, and "
    "empty the store.\r\n",
    "virusalert",
};

// Makes folder names safe to append to: "data" becomes "data/", "data/" is unchanged, and an empty
// name stays empty instead of turning into the root folder.
std::string WithSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

// The engine's folder is built from the member baseFolder, which already has its slash; this-> is
// needed because the parameter has the same name. It relies on baseFolder being declared before
// engine in the class, since members are initialised in declaration order. "data" gives
// "data/antivirus/db/".
CAntivirus::CAntivirus(const std::string& baseFolder, CEmailHeaderStore& headers)
    : CEmailProcess("Antivirus", "antivirus"), baseFolder(WithSlash(baseFolder.empty() ? "./" : baseFolder)),
      engine(std::make_unique<CAntivirusEngine>(this->baseFolder + CAntivirusEngine::kDefaultFolder)),
      infected(std::make_unique<CKeptMailStore>("infected", "Infected Store", kQuarantineAlert, headers)),
      counters(kCounterNames)
{
    runOnSubmitted = 1;
}

// Defined here and not in the header because the unique_ptr members need the complete engine,
// scanner and store types to delete them, and the header only declares some of these.
CAntivirus::~CAntivirus() = default;

CLog* CAntivirus::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

int CAntivirus::Configure(CConfig* config, CXMLElement* root, int flag)
{
    // The base's result is what the caller gets, whatever happens to the engine below. Without a
    // config nothing after the base step is touched, so the earlier settings and scanners stay in
    // use.
    const int result = CEmailProcess::Configure(config, root, flag);
    if (!config)
        return result;
    if (GetLog())
        GetLog()->Configure(config, root, "antivirus");

    settings.ReadEngineKeys(*config, root);
    settings.ReadProcessKeys(*config, root);
    Log(kLogMessage, kLogDebug, "Initializing Antivirus engine...");
    // The settings must be read before this, and the proxy and interval handed over after it: the
    // update thread is created by the first successful Initialize, and an interval set earlier
    // would find no thread to take it. On a later Configure the engine answers success without
    // loading again, so changed values still reach it.
    const int initialised = engine->Initialize(GetLog());
    if (initialised == kAvOk) {
        engine->SetProxy(settings.proxyType, settings.proxyHost.c_str(), settings.proxyPort, settings.proxyUser.c_str(),
                         settings.proxyPassword.c_str());
        // The cast makes the multiplication run in 64 bits; 6 hours become 21600 seconds.
        engine->SetUpdateInterval(static_cast<int64_t>(settings.updateIntervalHours) * 3600);
        Log(kLogMessage, kLogDebug, "Antivirus engine initialization success");
    } else {
        const char* why = initialised == kAvEngineRefused  ? "(Antivirus engine initialization failure)"
                          : initialised == kAvNotAvailable ? "(Antivirus not correctly installed)"
                          : initialised == kAvMissingLibrary ? "(Antivirus missing a required DLL)"
                                                             : "(unknown error)";
        // Only a configured embedded scanner needs the engine; without one
        // its absence is no fault of the installation.
        if (settings.scannerHandling != kAvHandlingOff)
            Log(kLogError, kLogCritical,
                "Antivirus engine initialization failure %s: No emails will be scanned for virus. Check your "
                "installation, and if the problem persists reinstall the product",
                why);
        else
            Log(kLogMessage, kLogDebug, "Antivirus engine not initialized %s; the embedded scanner is off", why);
    }

    // Without the keep bit no folder is handed over here, so the store may not be open;
    // ProcessEmail therefore tests infected->Get() before using it.
    if (settings.action & kAvActionKeep)
        infected->SetFolder(settings.infectedFolder.c_str());
    infected->SetAlert(settings.quarantineAlert ? 1 : 0, settings.alertAfter);

    // Frees the old scanners before new ones are detected; the assignment alone would keep both
    // sets alive during detection.
    scanners.clear();
    scanners = DetectCmdLineScanners(settings.scanners, GetLog());
    return result;
}

CEmailStore* CAntivirus::GetInfectedStore() const
{
    return infected->Get();
}

void CAntivirus::RegisterCounters()
{
    counters.Register(GetStatistics());
}

void CAntivirus::Count(Counter which)
{
    counters.Add(which);
}

std::unique_ptr<CEmail> CAntivirus::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    if (!email)
        return nullptr;
    // Copied up front because the field can be null and because marking prefixes the subject
    // later; the log lines below show the text as it arrived.
    const std::string subjectText = email->subjectField.Get() ? email->subjectField.Get() : "";
    if (email->contentType.IsEncrypted()) {
        Log(kLogMessage, kLogGeneral, "Not checking email %s %s because it is encrypted", subjectText.c_str(),
            email->GetName());
        return email;
    }

    // The context only borrows the settings, engine, scanners and log, which outlive this call.
    // The scan gets the detached counter itself, as this method counts infected, marked and
    // deleted messages but not removed attachments.
    AntivirusScanContext context;
    context.settings = &settings;
    context.engine = engine.get();
    context.scanners = &scanners;
    context.log = GetLog();
    context.detached = counters.Get(kInfectedDetached);
    context.scanFolder = baseFolder + "antivirus/";
    CAntivirusScan scan(context);
    scan.Run(*email);

    // Must stay ahead of the steps below: the notice reports the scan's own verdict before the
    // action bits change it, and the subject before it gets a mark. A blocked message may also be
    // gone from the work store afterwards.
    CSZList* admins = GetAdminAddresses();
    if ((scan.keep || scan.marked || !scan.allowed) && admins && admins->count > 0 && settings.notify)
        SendNotice(workStore, *email, scan);

    // Keeping is decided before the verdict is softened, or the reason to keep would be lost. With
    // only the keep bit set, a refused message gets keep here, turns into marked, then loses the
    // mark; it is delivered with its subject unchanged and a copy goes to the Infected Store.
    if ((settings.action & kAvActionKeep) && (scan.marked || !scan.allowed))
        scan.keep = true;
    // Without the block bit a refusal is lowered to a mark, which the next step may drop in turn.
    if (!scan.allowed && !(settings.action & kAvActionBlock)) {
        scan.marked = true;
        scan.allowed = true;
    }
    // The mark is counted here because clearing the flag keeps the message out of the marking
    // branch below.
    if (scan.marked && !(settings.action & kAvActionMark)) {
        Count(kInfected);
        Count(kInfectedMarked);
        scan.marked = false;
    }

    // Blocked is tested first, so a message that is both blocked and marked is logged as blocked
    // and its subject is not prefixed.
    if (!scan.allowed) {
        email->SetMeta("action", "blocked");
        Count(kInfected);
        Log(kLogMessage, kLogFull, "Antivirus blocked '%s' (%s) because %s", subjectText.c_str(), email->GetName(),
            scan.actionText.c_str());
    } else if (!scan.marked) {
        Log(kLogMessage, kLogFull, "Antivirus allowed '%s' (%s)", subjectText.c_str(), email->GetName());
    } else {
        email->subjectField.Prefix(settings.markString.c_str());
        Count(kInfectedMarked);
        if (!scan.actionText.empty())
            Log(kLogMessage, kLogFull, "Antivirus marked '%s' (%s) as potentially infected  because %s",
                subjectText.c_str(), email->GetName(), scan.actionText.c_str());
        else
            Log(kLogMessage, kLogFull, "Antivirus marked '%s' (%s) as potentially infected", subjectText.c_str(),
                email->GetName());
    }
    // Set before the message is moved or copied, so that the reason and virus name are on it when
    // it enters the Infected Store.
    if (scan.keep) {
        email->SetMeta("reason", scan.actionText.c_str());
        email->SetMeta("reasondata", scan.virusName.c_str());
        email->SetMeta("virus", scan.virusName.c_str());
    }

    if (!scan.allowed) {
        // A blocked message that should be kept is still deleted, and counted as deleted, when no
        // Infected Store is open.
        if (!scan.keep || !infected->Get()) {
            if (workStore)
                workStore->Delete(email.get());
            Count(kInfectedDeleted);
        } else {
            email->SetMeta("action", "blocked");
            if (infected->Move(*this, workStore, email.get()) != kStorageOk)
                Log(kLogWarning, kLogGeneral, "Antivirus could not move '%s' (%s) to the Infected Store",
                    subjectText.c_str(), email->GetName());
        }
        // Null ends the processing of this message even when the move failed; the message object
        // is freed on return.
        return nullptr;
    }
    // Only allowed messages get here, so the store receives a copy and the message itself goes on.
    // One that is kept without a mark is labelled "detached".
    if (scan.keep && infected->Get()) {
        email->SetMeta("action", scan.marked ? "marked" : "detached");
        infected->Copy(*this, workStore, email.get());
    }
    return email;
}

void CAntivirus::SendNotice(CEmailStore* store, CEmail& email, const CAntivirusScan& scan)
{
    AntivirusNoticeFacts facts;
    facts.allowed = scan.allowed;
    facts.marked = scan.marked;
    facts.reason = scan.reasonText;
    facts.subject = email.subjectField.Get() ? email.subjectField.Get() : "";
    // A message without an envelope sender leaves facts.sender empty, and MakeAntivirusNotice then
    // sends nothing to the sender.
    if (CEmailAddress* sender = email.envelope.GetSender())
        facts.sender = sender->GetAddress(true) ? sender->GetAddress(true) : "";
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        facts.recipients.emplace_back(email.envelope.GetRecipient(i));
    facts.primaryDomain = GetPrimaryDomain() ? GetPrimaryDomain() : "";
    facts.infectedNames = scan.infectedNames;
    facts.virusNames = scan.virusNames;
    facts.blockedFile = scan.blockedFile;
    facts.productName = AlertProductName();
    // The administrator list is dereferenced unchecked; ProcessEmail calls this only after finding
    // it present and not empty.
    std::unique_ptr<CEmail> notice = MakeAntivirusNotice(settings.notice, facts, *GetAdminAddresses());
    // The tests run left to right, so the notice is stored only once it exists and there is a
    // processor to submit it to.
    if (!notice || !store || !owner || store->Add(notice.get()) != kStorageOk)
        return;
    // The notice is already in the store at this point; if it is not accepted, it is removed again
    // so that no unqueued message stays behind.
    if (!owner->Submit(store, *notice, false))
        store->Delete(notice.get());
}

int64_t CAntivirus::GetMemoryUsage(CStr& report)
{
    int64_t bytes = CEmailProcess::GetMemoryUsage(report);
    bytes += engine->TextBytes() + kEngineBytes;
    bytes += settings.TextBytes();
    // Two scanners with 40 bytes of text each add 2 * (40 + 56) = 192 bytes.
    for (const auto& scanner : scanners)
        bytes += scanner->TextBytes() + kScannerBytes;
    return bytes;
}

void CAntivirus::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CAntivirus> kVerbs[] = {{"ANTIVIRUSINFO", &CAntivirus::InfoVerb}};
    verbs.Add(*this, kVerbs);
}

int32_t CAntivirus::InfoVerb(CHTTPRequest* request, CAdminReply* reply)
{
    // A missing request and a missing parameter both end up as empty options for the engine. The
    // reply, in contrast, must not be null.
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
