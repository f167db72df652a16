/*
 * Takes copies of passing mail into the archive and sees that they reach the archive store's
 * index. Configure opens the working stores and builds the import sources; after that ProcessEmail
 * feeds copies in from the main loop, while the sources ask from their own threads whether a
 * mailbox, folder or message may be archived and whether the store has room. Requests to the store
 * go out on the main loop only: other threads leave theirs under archiverLock, and RunLeftWork
 * sends them from IdleWork or ProcessEmail. When the archiver ends, the sources must end before
 * the locks and stores they use.
 */
#include "archive/archiver.h"

#include "archive/archive_import_source.h"
#include "archive/archive_page.h"
#include "archive/archiver_commands.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/locked_log.h"
#include "core/logs/log.h"
#include "mailcore/archiveclient/ostrel_status_job.h"
#include "mailcore/useradmin/directory_security.h"
#include "net/http_job_client.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "webbase/web_page.h"
#include "webbase/web_page_host.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

CArchiver::CArchiver(CArchiveSourceFactory sourceFactory)
    : COstrelClient("Archiver", "archiver"), factory(sourceFactory), mainLoop(std::this_thread::get_id())
{
    runOnSubmitted = 1;
}

// The resets cannot be left to the compiler. Members are destroyed in reverse order of
// declaration, so the locks, the hand-over and the SMTP intake would go before the sources whose
// threads may still be using them.
CArchiver::~CArchiver()
{
    // The sources' threads use this object: they end first.
    importSource.reset();
    pstImport.reset();
}

CLog* CArchiver::CreateLog()
{
    return new CLockedLog(GetDisplayName(), 0, 1);
}

std::string CArchiver::ArchiveFolder() const
{
    return PathIn("archive/");
}

std::string CArchiver::PathIn(const char* relative) const
{
    // No separator is added, so the working folder must end with one; the current folder stands in
    // until it is set.
    return std::string(workingFolder.data ? workingFolder.data : "./") + relative;
}

int CArchiver::Configure(CConfig* config, CXMLElement* root, int flag)
{
    // OnMainLoop compares against this, so Configure must be called on the thread that runs the
    // main loop.
    mainLoop = std::this_thread::get_id();
    // Both locks are held as objects and not as plain guards because the source steps below
    // receive them and can release them while a source is deleted. Deleting waits for the source's
    // thread, which may itself be waiting for one of these locks.
    std::unique_lock archiverHeld(archiverLock);
    std::unique_lock restrictionHeld(restrictionLock);
    // The log takes its settings first, so that the messages that follow obey them.
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());

    const int result = COstrelClient::Configure(config, root, flag);
    if (config)
        smtp.ReadSettings(*config, root);
    if (result && config) {
        handOver.OpenStores();
        // In whole numbers, nice 3 gives 2 * 50 / 100 = 1 and nice 5 gives 2; nice 2 still gives
        // 0.
        handOver.messagePause = nice >= 2 ? (nice - 1) * 50 / 100 : 0;
        // Posting the Queue again needs the stores opened above. The import sources come last, so
        // that one that starts work finds the stores and the restrictions ready.
        RequeueForIndex();
        smtp.ReadSmtpProxyStat();
        restrictions.ReadFromConfig(*config, root, GetLog());
        ConfigurePstScan(*config, root, archiverHeld, restrictionHeld);
        ConfigureImportSource(*config, root, archiverHeld, restrictionHeld);
    }
    // Runs even when the base's configuration failed, so the archive page still follows its
    // setting.
    ReadResendAndWeb(config, root);
    return result;
}

void CArchiver::ReadResendAndWeb(CConfig* config, CXMLElement* root)
{
    if (config) {
        config->GetBool(root, ConfigKey("archiver:resendexternal"), &resendExternal);
        CStr subject;
        // A result of -2 keeps the present prefix. Otherwise the text read replaces it, with a
        // blank at its end to part it from the subject that follows: "[Old]" becomes "[Old] ".
        if (config->GetString(root, ConfigKey("archiver:resendsubject"), subject) != -2) {
            std::string text = subject.data ? std::string(subject.data, subject.length) : std::string();
            if (text.empty() || text.back() != ' ')
                text.push_back(' ');
            resendSubject.Set(static_cast<int32_t>(text.size()), text.data());
        }
        config->GetBool(root, ConfigKey("archiver:webuienable"), &webUIEnable);
        config->GetInt(root, ConfigKey("archiver:webuirightcheck"), &webUIRightCheck);
        // A negative number of seconds counts as 0, which means a check at every request.
        webUIRightCheck = std::max<int32_t>(webUIRightCheck, 0);
        config->GetString(root, ConfigKey("archiver:exportfolder"), exportFolder);
        directorySecurity = ReadDirectorySecurity(*config, root, nullptr);
        Commands().Resender().ReadRelaySettings(*config, root);
    }
    // The page is made once and handed to the host; a later Configure only switches it on or off.
    // If the host returned no page, the next Configure tries again.
    if (webPages && !archivePage) {
        archivePage = webPages->AddPage(factory.NewArchivePage(*this));
        if (archivePage) {
            archivePage->AddStaticFolders();
            archivePage->AddTemplate(CArchivePage::kSettingsTemplate);
        }
    }
    if (archivePage)
        archivePage->enabled = webUIEnable != 0;
}

void CArchiver::CrashRecovery()
{
    std::lock_guard held(archiverLock);
    const int32_t removed =
        handOver.Input().Files().RemoveInterrupted() + handOver.Queue().Files().RemoveInterrupted();
    if (removed > 0)
        Log(kLogMessage, kLogGeneral, "Deleted %ld interrupted copies from the archive input and queue",
            static_cast<long>(removed));
}

void CArchiver::Start()
{
    std::lock_guard held(archiverLock);
    if (importSource)
        importSource->SetUpMailboxList();
}

void CArchiver::StopImports()
{
    std::lock_guard held(archiverLock);
    if (importSource)
        importSource->RequestStop();
    if (pstImport)
        pstImport->RequestStop();
}

void CArchiver::Stop()
{
    // Both sources are asked to stop before either is waited for, so they wind down side by side.
    StopImports();
    std::unique_ptr<CArchiveImportSource> source, pst;
    {
        std::lock_guard held(archiverLock);
        // The pointers are moved out under the lock but destroyed after it is released: a source's
        // thread may need archiverLock to finish, for instance in IsArchiveStoreReady, and waiting
        // for it with the lock held would never end.
        source = std::move(importSource);
        pst = std::move(pstImport);
    }
    source.reset();
    pst.reset();
    // The base stops last, once no source thread can call into it.
    COstrelClient::Stop();
}

int CArchiver::IdleWork(int idlePasses)
{
    COstrelClient::IdleWork(idlePasses);
    RunLeftWork();
    handOver.PostHeld(true);
    AskStatusWhileRefused();
    bool due;
    {
        std::lock_guard held(archiverLock);
        // Only the decision is made under the lock. The hand-over itself runs after its release,
        // so that import threads are not kept waiting for its whole length.
        due = handOver.QueueRefusal().Refusing() && handOver.QueueRefusal().TryDue();
    }
    if (due && handOver.InputWaiting())
        handOver.QueueInputForIndex(nullptr);
    return 0;
}

void CArchiver::SetRefusalRetryPeriod(std::chrono::milliseconds period)
{
    std::lock_guard held(archiverLock);
    handOver.InputRefusal().period = period;
    handOver.QueueRefusal().period = period;
}

int64_t CArchiver::GetMemoryUsage(CStr& report)
{
    return COstrelClient::GetMemoryUsage(report) + static_cast<int64_t>(sizeof(*this));
}

std::vector<CMultiplexer*> CArchiver::Multiplexers()
{
    return {&JobClient()};
}

bool CArchiver::ReadAnswer(int status, std::string_view body)
{
    std::lock_guard held(archiverLock);
    return COstrelClient::ReadAnswer(status, body);
}

int CArchiver::CheckMailbox(const char* mailbox)
{
    std::lock_guard held(restrictionLock);
    return restrictions.CheckMailbox(mailbox);
}

int CArchiver::CheckFolder(const char* folder)
{
    // A null folder is tested as an empty name.
    const std::string copy = folder ? folder : "";
    std::lock_guard held(restrictionLock);
    return restrictions.CheckFolder(copy.c_str());
}

ArchiveExportRules CArchiver::ExportRules()
{
    std::lock_guard held(restrictionLock);
    return restrictions.ExportRules();
}

void CArchiver::WriteRestrictionsFile(const char* path)
{
    CConfig file(path);
    {
        // The lock covers only the copying of the rules; the file is saved after it, so that slow
        // disk work does not hold up the restriction tests of import threads.
        std::lock_guard held(restrictionLock);
        restrictions.WriteTo(file);
    }
    file.SaveFile(path);
}

void CArchiver::RequeueForIndex()
{
    handOver.RequeueAll();
}

int CArchiver::CheckMessage(CEmail& email)
{
    const int64_t sizeKB = static_cast<int64_t>(email.GetSize()) / 1024;
    std::string sender;
    if (CEmailAddress* envelope = email.envelope.GetSender(); envelope && envelope->GetAddress(true))
        sender = envelope->GetAddress(true);
    // An empty envelope sender, as bounces have, is replaced by the address in From.
    if (sender.empty())
        if (const char* from = email.fromField.GetAddress())
            sender = from;
    std::vector<std::string> recipients;
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i)
        if (const char* recipient = email.envelope.GetRecipient(i))
            recipients.emplace_back(recipient);
    // The header's recipients count only when the envelope names none; the two lists are never
    // mixed.
    if (recipients.empty()) {
        for (int32_t i = 0; i < email.toField.GetCount(); ++i)
            if (CEmailAddress* to = email.toField.Get(i); to && to->GetAddress())
                recipients.emplace_back(to->GetAddress());
        for (int32_t i = 0; i < email.ccField.GetCount(); ++i)
            if (CEmailAddress* cc = email.ccField.Get(i); cc && cc->GetAddress())
                recipients.emplace_back(cc->GetAddress());
    }
    const char* decoded = email.subjectField.GetText("UTF-8");
    const std::string subject = decoded ? decoded : "";

    // Everything was read from the message beforehand, so the lock is held for the tests alone.
    std::lock_guard held(restrictionLock);
    if (!restrictions.CheckSize(sizeKB) || !restrictions.CheckSender(sender.c_str()))
        return 0;
    // The message is skipped only when every recipient fails: with one excluded and one passing
    // address it goes on to the subject test.
    if (!recipients.empty() && std::none_of(recipients.begin(), recipients.end(), [&](const std::string& recipient) {
            return restrictions.CheckRecipient(recipient.c_str()) != 0;
        }))
        return 0;
    return restrictions.CheckSubject(subject.c_str());
}

std::unique_ptr<CEmail> CArchiver::ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email)
{
    RunLeftWork();
    // The result may be null, when the message was archived and taken out of the mail flow, so
    // nothing below may use it.
    email = smtp.Archive(workStore, std::move(email));
    // Copies that wait for the processor's batch are posted after its
    // flush, with those held before them.
    if (!handOver.CopiesCommitting())
        handOver.PostHeld(false);
    return email;
}

int CArchiver::ReadyForEmail(CEmail* email)
{
    const char* heldBy = email ? email->metaValues.Get(kMetaHeldBy) : nullptr;
    // Only a message held by this very process can be made to wait. If SMTP archiving or the
    // archiver has been switched off since, it goes on at once and is not left held for good.
    if (!heldBy || strcasecmp(heldBy, GetSectionName()) != 0 || !smtp.enableSmtp || !IsEnabled())
        return 1;
    std::lock_guard held(archiverLock);
    return handOver.InputRefusal().TryDue() ? 1 : 0;
}

std::string CArchiver::RefusesIntake(CEmail& envelope)
{
    if (!smtp.enableSmtp || !IsEnabled())
        return std::string();
    {
        // The lock is dropped before the directions are worked out, which needs nothing it guards.
        std::lock_guard held(archiverLock);
        if (!handOver.InputRefusal().Refusing())
            return std::string();
    }
    const char* sender = nullptr;
    if (CEmailAddress* address = envelope.envelope.GetSender())
        sender = address->GetAddress(true);
    int32_t direction = 0;
    for (int32_t i = 0; i < envelope.envelope.GetRecipientCount(); ++i) {
        // Codes 1 to 4 are the direction bits 1, 2, 4 and 8.
        const int code = GetDirectionOf(GetLocalDomains(), sender ? sender : "", envelope.envelope.GetRecipient(i));
        if (code >= 1 && code <= 4)
            direction |= 1 << (code - 1);
    }
    return smtp.ArchivesDirection(direction) ? "The archive cannot take messages now, try again later" : std::string();
}

int CArchiver::IsArchiveStoreReady()
{
    std::lock_guard held(archiverLock);
    if (storeReady && !storeRefusing) {
        // The known file list is dropped and read anew, because the limit must be tested against
        // what the folder holds now.
        handOver.Queue().Files().Invalidate();
        handOver.Queue().Files().Scan();
        // A negative disk space does not count as low: -1 passes, 0 to 51200 fail and 51201
        // passes.
        if (handOver.Queue().Files().GetCount() < kReadyQueueFiles && queueLength < kReadyIndexQueue &&
            !(diskSpace >= 0 && diskSpace <= kLowDiskSpace))
            return 1;
    }
    // A time of 0 asks at once; otherwise a source may call here as often as it likes, and the
    // next request goes out only after more than 600 seconds.
    if (statusTime != 0 && time(nullptr) - statusTime <= kStatusInterval)
        return 0;
    // One request per interval: the time is taken now, and an answer sets it
    // again.
    statusTime = time(nullptr);
    // The job client belongs to the main loop, so another thread only sets the flag, still under
    // archiverLock, and RunLeftWork sends the request.
    if (OnMainLoop())
        SendStatusRequest();
    else
        statusWanted = true;
    return 0;
}

void CArchiver::SendStatusRequest()
{
    JobClient().QueueJob(std::make_unique<COstrelStatusJob>(*this));
    Log(kLogMessage, kLogDebug, "Getting Ostrel status");
}

void CArchiver::RunLeftWork()
{
    std::vector<std::string> paths;
    bool status = false;
    {
        // Paths and flag are taken and cleared in one step under the lock, so work left by an
        // import thread meanwhile waits for the next pass and is not lost. The sending below runs
        // without the lock.
        std::lock_guard held(archiverLock);
        paths = handOver.TakeLeftPosts();
        std::swap(status, statusWanted);
    }
    if (!paths.empty())
        QueueForIndex(location, paths);
    if (status)
        SendStatusRequest();
}
