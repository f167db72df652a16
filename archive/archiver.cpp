#include "archive/archiver.h"

#include "archive/archive_import_source.h"
#include "archive/archive_page.h"
#include "archive/archiver_commands.h"
#include "archive/list_setting.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/locked_log.h"
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/archiveclient/ostrel_status_job.h"
#include "mailcore/useradmin/directory_security.h"
#include "net/http_job_client.h"
#include "net/ip_pattern_list.h"
#include "storage/email_store.h"
#include "webbase/web_page.h"
#include "webbase/web_page_host.h"

#include <algorithm>
#include <cstring>

CArchiver::CArchiver(CArchiveSourceFactory sourceFactory)
    : COstrelClient("Archiver", "archiver"), factory(sourceFactory),
      input(std::make_unique<CEmailStore>(nullptr, false)), queue(std::make_unique<CEmailStore>(nullptr, false)),
      mainLoop(std::this_thread::get_id())
{
    runOnSubmitted = 1;
}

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
    return std::string(workingFolder.data ? workingFolder.data : "./") + relative;
}

int CArchiver::Configure(CConfig* config, CXMLElement* root, int flag)
{
    mainLoop = std::this_thread::get_id();
    std::unique_lock archiverHeld(archiverLock);
    std::unique_lock restrictionHeld(restrictionLock);
    if (config && GetLog())
        GetLog()->Configure(config, root, GetSectionName());
    Log(kLogConfig, kLogVerbose, "Initializing %s...", GetDisplayName());

    const int result = COstrelClient::Configure(config, root, flag);
    if (config)
        ReadSmtpSettings(*config, root);
    if (result && config) {
        OpenStores();
        messagePause = nice >= 2 ? (nice - 1) * 50 / 100 : 0;
        RequeueForIndex();
        ReadSmtpProxyStat();
        restrictions.ReadFromConfig(*config, root, GetLog());
        ConfigurePstScan(*config, root, archiverHeld, restrictionHeld);
        ConfigureImportSource(*config, root, archiverHeld, restrictionHeld);
    }
    ReadResendAndWeb(config, root);
    return result;
}

void CArchiver::OpenStores()
{
    input->Open("Input", PathIn("archive/input").c_str(), false, -1);
    input->Rescan();
    queue->Open("Queue", PathIn("archive/queue").c_str(), false, -1);
    queue->Files().maxCount = -1;
    queue->Rescan();
}

void CArchiver::ReadSmtpSettings(CConfig& config, CXMLElement* root)
{
    config.GetBool(root, ConfigKey("archiver:enablesmtp"), &enableSmtp);
    config.GetBool(root, ConfigKey("archiver:enablesmtpinbound"), &enableSmtpInbound);
    config.GetBool(root, ConfigKey("archiver:enablesmtpoutbound"), &enableSmtpOutbound);
    config.GetBool(root, ConfigKey("archiver:enablesmtpinternal"), &enableSmtpInternal);
    config.GetInt(root, ConfigKey("archiver:blackholesmtp"), &blackholeSmtp);
    std::unique_ptr<CSZList> owned = ReadListSetting(config, root, ConfigKey("archiver:journalsources"));
    if (owned && owned->count > 0)
        journalSources = std::make_unique<CIPPatternList>(owned->count, owned->items);
    else
        journalSources.reset();
}

void CArchiver::ReadResendAndWeb(CConfig* config, CXMLElement* root)
{
    if (config) {
        config->GetBool(root, ConfigKey("archiver:resendexternal"), &resendExternal);
        CStr subject;
        if (config->GetString(root, ConfigKey("archiver:resendsubject"), subject) != -2) {
            std::string text = subject.data ? std::string(subject.data, subject.length) : std::string();
            if (text.empty() || text.back() != ' ')
                text.push_back(' ');
            resendSubject.Set(static_cast<int32_t>(text.size()), text.data());
        }
        config->GetBool(root, ConfigKey("archiver:webuienable"), &webUIEnable);
        config->GetInt(root, ConfigKey("archiver:webuirightcheck"), &webUIRightCheck);
        webUIRightCheck = std::max<int32_t>(webUIRightCheck, 0);
        config->GetString(root, ConfigKey("archiver:exportfolder"), exportFolder);
        directorySecurity = ReadDirectorySecurity(*config, root, nullptr);
    }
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
    const int32_t removed = input->Files().RemoveInterrupted() + queue->Files().RemoveInterrupted();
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
    StopImports();
    std::unique_ptr<CArchiveImportSource> source, pst;
    {
        std::lock_guard held(archiverLock);
        source = std::move(importSource);
        pst = std::move(pstImport);
    }
    source.reset();
    pst.reset();
    COstrelClient::Stop();
}

int CArchiver::IdleWork(int idlePasses)
{
    COstrelClient::IdleWork(idlePasses);
    RunLeftWork();
    PostHeld(true);
    AskStatusWhileRefused();
    bool due;
    {
        std::lock_guard held(archiverLock);
        due = queueRefusal.Refusing() && queueRefusal.TryDue();
    }
    if (due && InputWaiting())
        QueueInputForIndex(nullptr);
    return 0;
}

void CArchiver::SetRefusalRetryPeriod(std::chrono::milliseconds period)
{
    std::lock_guard held(archiverLock);
    inputRefusal.period = period;
    queueRefusal.period = period;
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
        std::lock_guard held(restrictionLock);
        restrictions.WriteTo(file);
    }
    file.SaveFile(path);
}

int CArchiver::IsArchiveStoreReady()
{
    std::lock_guard held(archiverLock);
    if (storeReady && !storeRefusing) {
        queue->Files().Invalidate();
        queue->Files().Scan();
        if (queue->Files().GetCount() < kReadyQueueFiles && queueLength < kReadyIndexQueue &&
            !(diskSpace >= 0 && diskSpace <= kLowDiskSpace))
            return 1;
    }
    if (statusTime != 0 && time(nullptr) - statusTime <= kStatusInterval)
        return 0;
    // One request per interval: the time is taken now, and an answer sets it
    // again.
    statusTime = time(nullptr);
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
        std::lock_guard held(archiverLock);
        paths.swap(leftPosts);
        std::swap(status, statusWanted);
    }
    if (!paths.empty())
        QueueForIndex(location, paths);
    if (status)
        SendStatusRequest();
}
