/*
 * Hands message files to an archive store, on this machine or a remote one, and keeps track of the
 * store's state. Queue turns file lists into COstrelAddJob requests on the job client; each job
 * brings its answer back through ReadAnswer, which updates the readiness, queue, disk and refusal
 * fields that Queue and the jobs rely on. Configure reads the location and password first, then
 * attaches to or checks the store and tests its ports, and only then pushes the folder and
 * priority settings, since the push depends on the connection result.
 */
#include "mailcore/archiveclient/ostrel_client.h"

#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/crypto/encrypted_file.h"
#include "core/logs/log.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "host/service_app.h"
#include "host/service_client.h"
#include "mailcore/archiveclient/ostrel_add_job.h"
#include "mailcore/archiveclient/ostrel_local_service.h"
#include "net/archiveproto/archive_proto.h"
#include "net/archiveproto/archive_status.h"
#include "net/http_client.h"
#include "net/http_job_client.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <thread>

namespace {

constexpr int32_t kTestSeconds = 5;

bool QueuedFileExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The absolute form of a listed path: '\' read as '/', "." and ".." steps
// folded.
std::string AbsoluteAddPath(std::string path)
{
    // With /srv as the current folder, "in\.\new\..\a.twml" becomes "/srv/in/a.twml". If the
    // absolute form cannot be found, the path is still folded but stays relative.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// A configured folder as the store is given it: '\' as '/', ending with
// '/'; "archive/" when empty.
std::string StoreFolder(const CStr& configured)
{
    std::string folder = configured.data ? configured.data : "";
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.empty())
        return "archive/";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

// Folder texts compared as places: without case, a leading "./" and a
// trailing '/'.
bool SameStoreFolder(std::string a, std::string b)
{
    // "./Archive/" and "archive" both reduce to the same place, so a change of spelling alone does
    // not look like a move of the archive. Only one leading "./" is dropped, and steps inside the
    // path are not folded.
    for (std::string* text : {&a, &b}) {
        std::replace(text->begin(), text->end(), '\\', '/');
        if (text->compare(0, 2, "./") == 0)
            text->erase(0, 2);
        while (!text->empty() && text->back() == '/')
            text->pop_back();
    }
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

COstrelClient::COstrelClient(const char* displayName, const char* sectionName)
    : CEmailProcess(displayName, sectionName), archiveFolder("./archive/"),
      jobClient(std::make_unique<CHTTPJobClient>("OstrelClient"))
{
    // Three connections hold only until Configure, which lowers the count to one.
    jobClient->SetConnectionCount(3);
    jobClient->SetTimeout(kJobTimeoutSeconds);
}

COstrelClient::~COstrelClient() = default;

void COstrelClient::RegisterCounters()
{
    CStatistics* manager = GetStatistics();
    if (!manager)
        return;
    CStatistic* stat = nullptr;
    // The index name picks the counter, so it has to be set before this is called. Without a
    // statistics manager, archived is left alone and CountArchived does nothing while it is null.
    manager->GetStat(kStatCounter, std::strcmp(indexName.data, "xml") == 0 ? "XmlArchived" : "EmailQuarnArchived",
                     &stat);
    archived = stat;
}

void COstrelClient::CountArchived(int32_t n)
{
    if (archived && n > 0)
        archived->Add(n);
}

// True only for a 200 from a store known to be ready; COstrelAddJob deletes its uploads on that
// result. Answers with other statuses than 200, 403 and 507, or with a body that cannot be parsed,
// change nothing.
bool COstrelClient::ReadAnswer(int status, std::string_view body)
{
    ArchiveStoreStatus answer;
    if ((status != 200 && status != 403 && status != 507) || !ParseArchiveStoreStatus(body, answer))
        return false;
    // Taken before the statuses part ways, so that a 403 for an oversized file also teaches the
    // client the limit. An absent or zero limit keeps the one known before.
    if (answer.maxFile > 0)
        storeMaxFile = answer.maxFile;
    if (status == 403)
        return false;
    // A 507 means refusal whatever the body says; any other answer needs a ready store below its
    // reserve. A 200 that carries no state says nothing about refusal and leaves the flag as it
    // was.
    const bool refusing = status == 507 || (answer.hasState && answer.ready && answer.belowReserve);
    if (refusing || answer.hasState)
        NoteRefusing(refusing, answer);
    if (status != 200)
        return false;
    // An answer without a state is judged by the readiness last reported, so storeReady must
    // outlive the single answer.
    if (answer.hasState)
        storeReady = answer.ready ? 1 : 0;
    if (!storeReady)
        return false;
    if (answer.hasQueue) {
        // Clamped before narrowing: a negative count becomes 0 and one beyond 32 bits becomes
        // INT32_MAX instead of wrapping.
        queueLength = static_cast<int32_t>(std::clamp<int64_t>(answer.queue, 0, INT32_MAX));
        statusTime = time(nullptr);
    }
    if (answer.hasDiskSpace) {
        diskSpace = answer.diskKiB;
        statusTime = time(nullptr);
    }
    return true;
}

void COstrelClient::NoteRefusing(bool refusing, const ArchiveStoreStatus& answer)
{
    // The time is renewed at every refusing answer, while the log lines and the flag below follow
    // only a change.
    if (refusing)
        statusTime = time(nullptr);
    if (refusing == (storeRefusing != 0))
        return;
    // The flag is changed before OnStoreTakesAgain runs, because Queue turns files away for as
    // long as it is set, and anything queued from that call would be dropped.
    storeRefusing = refusing ? 1 : 0;
    if (!refusing) {
        Log(kLogMessage, kLogGeneral, "The archive store takes files again");
        OnStoreTakesAgain();
        return;
    }
    // The sizes arrive in KiB and are shown in MB: 512000 becomes 500. Without a reported reserve
    // there are no figures worth printing, hence the second wording.
    if (answer.reserveKiB > 0)
        Log(kLogWarning, kLogCritical,
            "The archive store refuses new files: %.0f MB free, below its disk reserve of %.0f MB. Files wait "
            "until it has room",
            answer.diskKiB / 1024, answer.reserveKiB / 1024);
    else
        Log(kLogWarning, kLogCritical,
            "The archive store refuses new files for want of disk space. Files wait until it has room");
}

// Only logs the refusal; the file is neither moved nor deleted here. The limit is in bytes, and
// shifting by 20 gives whole MB: 26214400 is shown as 25.
void COstrelClient::OnFileRefused(const std::string& path, ArchiveRefusal reason, int64_t limit)
{
    switch (reason) {
    case ArchiveRefusal::kTooLarge:
        Log(kLogError, kLogCritical, "The archive store refused '%s': larger than the %lld MB it takes (MaxFile)",
            path.c_str(), static_cast<long long>(limit >> 20));
        break;
    case ArchiveRefusal::kChanged:
        Log(kLogWarning, kLogGeneral, "The archive store refused '%s': it changed while being read", path.c_str());
        break;
    case ArchiveRefusal::kNotMessageFile:
        Log(kLogError, kLogCritical, "The archive store refused '%s': a plain message, not a .twml message file",
            path.c_str());
        break;
    case ArchiveRefusal::kNotAllowed:
        Log(kLogError, kLogCritical,
            "The archive store refused '%s': not a regular file in its input folder (Indexer InputDir_eml)",
            path.c_str());
        break;
    }
}

int COstrelClient::QueueForIndex(const COstrelLocation& where, const std::vector<std::string>& files)
{
    return Queue(where, files, true);
}

int COstrelClient::RequeueForIndex(const std::vector<std::string>& files)
{
    // Not counted, because these files were counted when first queued. They go to the location
    // configured now, which may differ from the one they were first sent to.
    return Queue(location, files, false);
}

int COstrelClient::Queue(const COstrelLocation& where, const std::vector<std::string>& files, bool count)
{
    if (files.empty())
        return 0;
    // The 0 tells the caller that nothing was taken: the files are not remembered here, so whoever
    // holds the list has to offer them again.
    if (storeRefusing) {
        Log(kLogMessage, kLogDebug, "%ld files wait: the archive store refuses new files for want of disk space",
            static_cast<long>(files.size()));
        return 0;
    }
    int queued = 0;
    if (where.local) {
        const std::string url = "http://127.0.0.1:" + std::to_string(where.indexPort) + "/?action=add" +
                                indexName.data + "&delete=true";
        // An add to the same store still waiting for a connection takes the
        // files too, up to the store's limits: hand-overs made while an add
        // is under way go out together, without waiting for one another.
        // The pending list also holds the store's other jobs (status,
        // queries): whether the last is an add, only the run time answers.
        COstrelAddJob* open = nullptr;
        // The same path and query as in url, without host and port, since that is what a waiting
        // job's request is compared with. The port is compared separately.
        const std::string path = "/?action=add" + std::string(indexName.data) + "&delete=true";
        // Only a job still in state kJobNew may be extended; once it is being sent, a longer body
        // would no longer match the request. Only the tail is looked at, so an add with another
        // job queued behind it is not reused.
        if (auto* last = dynamic_cast<COstrelAddJob*>(jobClient->jobs.pending.tail);
            last && last->status == kJobNew && last->endpoint.port == where.indexPort && last->request.path.data &&
            path == last->request.path.data)
            open = last;
        bool named = false;
        for (const std::string& entry : files) {
            if (entry.empty()) {
                Log(kLogWarning, kLogCritical, "Index queue failure: File path missing, check diskspace");
                continue;
            }
            if (!QueuedFileExists(entry)) {
                Log(kLogWarning, kLogCritical, "Index queue failure: File '%s' missing, check diskspace",
                    entry.c_str());
                continue;
            }
            const std::string absolute = AbsoluteAddPath(entry);
            // The store takes at most so many files and bytes per add.
            const int32_t bodyBytes = open && open->request.body ? open->request.body->length : 0;
            // The room needed is reckoned at three bytes for each byte of the path plus six, so a
            // 100-byte path counts as 306. Passing either limit starts a new add, and the
            // following files go into that one.
            if (!open || open->BodyFileCount() == kArchiveMaxAddFiles ||
                bodyBytes + 3 * static_cast<int64_t>(absolute.size()) + 6 > kArchiveMaxAddBody) {
                auto job = std::make_unique<COstrelAddJob>(*this, url);
                // The plain pointer is taken before the move, which leaves job empty; from then on
                // the job client owns the job and open only borrows it.
                open = job.get();
                jobClient->QueueJob(std::move(job));
            }
            open->AddFileParam(absolute);
            named = true;
        }
        if (!named && !open) {
            // Every file was missing: the request still goes, empty.
            auto job = std::make_unique<COstrelAddJob>(*this, url);
            job->request.SetHTTPHeaderSz("Content-Length", "0");
            jobClient->QueueJob(std::move(job));
        }
        queued = 1;
        Log(kLogMessage, kLogGeneral, "Adding to queue");
    } else {
        const std::string url = std::string("http://") + (where.host.data ? where.host.data : "") + ":" +
                                std::to_string(where.indexPort) + "/?action=add" + indexName.data;
        auto job = std::make_unique<COstrelAddJob>(*this, url);
        // Signed before it is queued, as each job carries its own credentials; the follow-up job
        // below needs the same.
        SignJob(*job);
        int64_t total = 0;
        for (const std::string& entry : files) {
            if (entry.empty())
                continue;
            job->AddUpload(entry.c_str());
            std::error_code error;
            uintmax_t size = std::filesystem::file_size(entry, error);
            // A file whose size cannot be read counts as 0 bytes but stays among the uploads.
            total += error ? 0 : static_cast<int64_t>(size);
            // Checked after the file was added, so a batch may exceed kUploadBatchBytes by part of
            // its last file, and a single huge file still goes out, alone or at the end of its
            // batch.
            if (total > kUploadBatchBytes) {
                jobClient->QueueJob(std::move(job));
                queued = 1;
                total = 0;
                job = std::make_unique<COstrelAddJob>(*this, url);
                SignJob(*job);
            }
        }
        // After a full batch the new job may have received no file, and a list of empty names
        // fills none; such a job is dropped here.
        if (job->OpCount() > 0) {
            jobClient->QueueJob(std::move(job));
            queued = 1;
        }
    }
    if (queued && count) {
        Log(kLogMessage, kLogGeneral, "Added %ld to index queue", static_cast<long>(files.size()));
        CountArchived(static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX)));
    }
    return queued;
}

int COstrelClient::Configure(CConfig* config, CXMLElement* root, int flag)
{
    CEmailProcess::Configure(config, root, flag);
    // Starts from the value in force, so a call without a configuration does not look like a
    // changed priority further down.
    int32_t newNice = nice;
    CStr configuredFolder;
    if (config) {
        config->GetInt(root, ConfigKey("archiver:nice"), &newNice);
        config->GetString(root, ConfigKey("archiver:dir"), configuredFolder);
    }
    location.Read(config, root);
    ReadStorePassword(config, root);

    archiveFolder.Set(static_cast<int32_t>(std::strlen("./archive/")), "./archive/");
    std::error_code error;
    // The folder name is appended directly, so workingFolder has to end with a separator. A
    // failure is ignored, and an existing folder is no error.
    std::filesystem::create_directories(std::string(workingFolder.data) + "archive", error);

    // An attached service counts as connected and skips the block below, so configuring again
    // neither attaches twice nor repeats the port tests.
    connectionOk = serviceAttached;
    if (!serviceAttached) {
        if (location.local) {
            if (!localService)
                localService = COstrelLocalService::Shared(workingFolder.data, servicePlaces);
            serviceAttached = localService->Attach(GetLog()) ? 1 : 0;
            // A store run as a child process may need a moment before it listens; without the
            // wait, the port tests below could fail on a store that is merely starting.
            if (serviceAttached && localService->GetMode() == COstrelLocalService::kChildProcess)
                AwaitLocalStore();
        } else {
            CheckRemoteStore();
        }
        if (location.host.length > 0 && location.queryPort > 0) {
            if (TestPort(location.queryPort)) {
                connectionOk = 1;
                Log(kLogMessage, kLogDebug, "Successful connection test to Ostrel archive store query port");
            } else {
                connectionOk = 0;
                Log(kLogError, kLogCritical, "Failed to connect to Ostrel archive store query port %ld: Check your settings",
                    static_cast<long>(location.queryPort));
            }
            if (TestPort(location.indexPort)) {
                Log(kLogMessage, kLogDebug, "Successful connection test to Ostrel archive store index port");
            } else {
                // Both ports have to answer: a failure here cancels the query port's success,
                // while a success here does not mend its failure.
                connectionOk = 0;
                Log(kLogError, kLogCritical, "Failed to connect to Ostrel archive store index port %ld: Check your settings",
                    static_cast<long>(location.indexPort));
            }
        }
    }

    std::string folder = StoreFolder(configuredFolder);
    // The folder and priority are pushed only to a local store, and only when one of them differs.
    // Both members are updated before PushConfiguration, which reads them rather than taking
    // arguments.
    if (location.local && (!SameStoreFolder(folder, indexFolder.data ? indexFolder.data : "") || newNice != nice)) {
        nice = newNice;
        if (indexFolder.length > 0 && !SameStoreFolder(folder, indexFolder.data))
            Log(kLogConfig, kLogGeneral, "Moving archive data from '%s' to '%s'", indexFolder.data, folder.c_str());
        indexFolder.Set(static_cast<int32_t>(folder.size()), folder.data());
        PushConfiguration();
    }
    // With one connection, later adds wait in the pending list, where Queue can append further
    // files to them.
    jobClient->SetConnectionCount(1);
    return 1;
}

int COstrelClient::IdleWork(int idlePasses)
{
    if (localService)
        localService->Tick(GetLog());
    return 0;
}

void COstrelClient::Stop()
{
    // Only the local store's service is stopped; a remote store keeps running.
    if (location.local && localService)
        localService->Stop(GetLog());
}

void COstrelClient::AwaitLocalStore()
{
    // The steady clock keeps the limit unaffected by changes of the system time. The limit is
    // checked between tries, so the last TestPort can carry the wait somewhat past it.
    auto until = std::chrono::steady_clock::now() + COstrelLocalService::kStartPendingLimit;
    while (!TestPort(location.indexPort)) {
        if (std::chrono::steady_clock::now() >= until) {
            Log(kLogWarning, kLogCritical, "Ostrel archive store did not answer in 30 seconds; not waiting longer");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Log(kLogMessage, kLogDebug, "Ostrel archive store service started");
}

void COstrelClient::ReadStorePassword(CConfig* config, CXMLElement* root)
{
    // Cleared first, so that a password from an earlier location cannot survive a change of
    // settings. A local store's password comes from its own ostrel.cfg; if that does not load, the
    // password stays empty.
    storePassword.Set(0, "");
    if (location.local) {
        CConfig storeConfig((std::string(workingFolder.data) + "ostrel.cfg").c_str());
        if (storeConfig.Load() == 0)
            storeConfig.ReadPassword("Administrator", "Password", storePassword, "");
    } else if (config) {
        config->GetPassword(root, ConfigKey("archiver:archivestorepassword"), storePassword);
    }
}

void COstrelClient::SignJob(CHTTPJob& job) const
{
    // Requests to a local store, or without a password, go out with no credentials.
    if (!location.local && storePassword.length > 0)
        job.credentials.Set(kHTTPJobAuthDigest, kArchiveStoreUser, storePassword.data, 0, nullptr);
}

bool COstrelClient::TestPort(int32_t port)
{
    CHTTPClient client;
    std::string url = std::string("http://") + location.host.data + ":" + std::to_string(port) + "/?action=status";
    client.SetURL(url.c_str());
    if (!location.local && storePassword.length > 0)
        client.credentials.Set(kHTTPAuthDigest, kArchiveStoreUser, storePassword.data, 0, nullptr);
    CStr* header = nullptr;
    CStr* body = nullptr;
    // Request hands back the header and body for the caller to delete; either may still be null,
    // which delete accepts. Only the status matters, so a port that answers with anything but 200
    // counts as failed.
    int status = client.Request(&header, &body, kTestSeconds, kTestSeconds);
    delete header;
    delete body;
    return status == 200;
}

// Serves the log alone: no result reaches Configure, whose port tests decide whether the store
// counts as connected.
void COstrelClient::CheckRemoteStore()
{
    CServiceClient service(servicePlaces);
    if (service.Setup(nullptr, location.host.data, location.storePort, 0) != 0) {
        Log(kLogError, kLogCritical, "Couldn't open remote service control manager on this machine");
        return;
    }
    service.SetPassword(storePassword.data);
    int32_t error = 0;
    int32_t state = service.GetStatus(&error);
    if (error != 0)
        Log(kLogWarning, kLogCritical,
            "Couldn't get ostrel archive store status from remote machine, this machine may not be able to connect "
            "to its service port");
    else if (state == 3)
        Log(kLogMessage, kLogDebug, "Ostrel archive store on remote machine is running");
    else if (state == 2)
        Log(kLogError, kLogCritical, "Ostrel archive store on remote machine is paused");
}

void COstrelClient::PushConfiguration()
{
    std::string descriptorPath = std::string(workingFolder.data) + "cfgml/ostrel.cfgml";
    CEncryptedFile file(descriptorPath.c_str(), new CXorCipher);
    std::unique_ptr<CStr> descriptorText(file.Read());
    // Without a readable descriptor the keys below cannot be placed, so the push ends without a
    // log line, as it does when the port tests failed.
    if (!descriptorText || descriptorText->length == 0)
        return;
    CXMLDocument descriptor;
    if (descriptor.Parse(descriptorText->length, descriptorText->data, nullptr) != kXMLParsed || !descriptor.root)
        return;
    if (connectionOk != 1)
        return;
    CServiceClient service(servicePlaces);
    if (service.SetEndpoint(location.host.data, location.storePort, 0) != kAdminSuccess)
        return;
    service.SetPassword(storePassword.data);
    // The store's own settings (its ports, its password) stay: the keys are
    // set on the configuration it runs with.
    CStr current;
    int32_t result = service.GetConfig(current, -1);
    CConfig fresh;
    CStr before;
    if (result == kAdminSuccess && current.data) {
        fresh.LoadText(current.data);
        // The loaded settings are written out again by the same writer that makes the final text,
        // so the comparison below sees changed values and not differences of layout.
        fresh.WriteText(before);
    }
    CServiceApp* app = ServiceAppOf(*this);
    std::string version = app ? app->GetTexts().GetVersion() : "";
    size_t second = version.find('.');
    if (second != std::string::npos)
        second = version.find('.', second + 1);
    fresh.WriteString("Default", "ArchiverAppVersion", version.substr(0, second).c_str());
    CLog* log = GetLog();
    // Written only when this log lets debug lines through; otherwise the level the store already
    // has is left in place.
    if (log && log->Passes(kLogMessage, kLogDebug))
        fresh.WriteString("Default", "LogLevel", "Debug");
    fresh.SetString(descriptor.root, ConfigKey("indexer:dir"), indexFolder.data);
    // Multiplied before dividing to keep whole numbers: a nice of 5 gives 4 * 200 / 100 = 8, and 1
    // or less gives 0.
    fresh.SetInt(descriptor.root, ConfigKey("indexer:nicejob"), nice > 1 ? (nice - 1) * 200 / 100 : 0);
    // If the current settings could not be fetched, nothing is sent, as the text would lack the
    // store's own ports and password; the failed result falls through to the error line at the
    // end.
    if (result == kAdminSuccess) {
        CStr text;
        fresh.WriteText(text);
        // A store that runs with these settings already is not made to
        // read them again (quarn configures itself twice on its first run).
        if (text.length == before.length && (text.length == 0 || memcmp(text.data, before.data, text.length) == 0)) {
            Log(kLogMessage, kLogDebug, "The archive store runs with this configuration already");
            return;
        }
        result = service.SetConfig(text.data ? text.data : "");
    }
    if (result != kAdminSuccess)
        Log(kLogError, kLogCritical, "Couldn't send the archive store its configuration: %s", SCMErrorName(result));
}
