// The archive-store client: the e-mail process that the Archiver and the
// Attachments process build on. It hands files to one index of the store
// ("add" over HTTP), reads the store's status answers, counts the files it
// handed over and, for a store on this machine, starts it, pushes its
// configuration and stops it with the application. Used by the main loop
// thread only.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/archiveclient/ostrel_location.h"
#include "mailcore/pipeline/email_process.h"
#include "net/archiveproto/archive_status.h"
#include "platform/systemd.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CHTTPJob;
class CHTTPJobClient;
class COstrelLocalService;
class CStatistic;

class COstrelClient : public CEmailProcess {
public:
    static constexpr int32_t kAddRetries = 9;
    static constexpr int32_t kStatusRetries = 3;
    static constexpr int32_t kJobTimeoutSeconds = 120;  // the job client's connections
    // Remote adds: a job is sent once its files pass this many bytes.
    static constexpr int64_t kUploadBatchBytes = 1048576;

    int32_t queueLength = 0;          // the store's last `queue`
    double diskSpace = 524288000.0;   // the store's last `diskspace`, as it gives it
    time_t statusTime = 0;            // when queueLength or diskSpace last arrived
    int32_t nice = 50;                // archiver:nice
    CStr archiveFolder;               // "./archive/" after each configuration
    CStr indexFolder;                 // the folder the local store was given
    int storeReady = 0;               // the last answer was not "Initializing"
    int storeRefusing = 0;            // the last answer said adds are refused below the disk reserve
    int64_t storeMaxFile = 0;         // the largest file the store takes, from its last answer; 0 unknown
    int serviceAttached = 0;          // the local store was found or started
    int connectionOk = 0;             // both connection tests passed
    CStatistic* archived = nullptr;   // not owned; made by RegisterCounters
    CStr indexName{"eml"};            // "xml" for the Attachments process
    COstrelLocation location;
    CStr workingFolder{"./"};         // holds ostrel, ostrel.cfg, cfgml/ and archive/
    SystemdPlaces servicePlaces;      // where the service manager is found

    COstrelClient(const char* displayName, const char* sectionName);
    ~COstrelClient() override;

    // Reads the location and archiver:nice and archiver:dir, makes
    // ./archive/, attaches to the store (local: started and supervised;
    // remote: its state asked), tests the query and index ports, pushes
    // the store's configuration when the folder or nice changed, and leaves
    // the job client one connection. Failures are logged; always 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    // "XmlArchived" for the index "xml", else "EmailQuarnArchived".
    void RegisterCounters() override;
    // Reaps and restarts a supervised local store; 0 (never a busy pass).
    int IdleWork(int idlePasses) override;
    // Stops a local store.
    void Stop() override;

    // Hands the files to the store's index: local, one POST of "file="
    // items per 512 files (missing ones logged and left out; a request is
    // sent even when none is left); remote, uploads of about 1 MiB per
    // request. Each file must stay in place until the store took it. 1 when
    // a request was queued (then "Added N to index queue" is logged and the
    // counter grows by every entry of the list), else 0. While the store
    // refuses adds for want of disk space nothing is sent: the files wait
    // where they are (0).
    int QueueForIndex(const COstrelLocation& where, const std::vector<std::string>& files);
    // Posts again, to this client's location, files an add did not get into
    // the store; neither logged as added nor counted again.
    int RequeueForIndex(const std::vector<std::string>& files);
    // Reads a store answer: only status 200 with a "<response" tag counts;
    // the store is ready unless the text after the tag begins with
    // "Initializing" (no text: the flag stays); while ready, `queue` and
    // `diskspace` of that tag (when there) are kept with the time. Whether
    // the answer counted and the store is ready. A 200 or 507 answer also
    // tells whether the store refuses adds below its disk reserve (507, or
    // a text beginning "Refusing"): the change is logged, the time stamped,
    // and OnStoreTakesAgain runs when the refusal ends. `maxfile` is kept
    // from a 200, 403 or 507 answer that gives it. Runs on the main loop thread; an owner whose other threads
    // read the status overrides it to take its lock.
    virtual bool ReadAnswer(int status, std::string_view body);
    // The store takes files again after refusing them for want of disk
    // space: files that waited meanwhile may be posted. Nothing here.
    virtual void OnStoreTakesAgain() {}
    // The store refused a file of an add for good or for now (see
    // ArchiveRefusal); logged here with its reason (limit: the store's
    // maxfile, 0 unknown). The file is left where it is.
    virtual void OnFileRefused(const std::string& path, ArchiveRefusal reason, int64_t limit);
    // Adds n to the archived counter (when there is one).
    void CountArchived(int32_t n);

    CHTTPJobClient& JobClient() { return *jobClient; }
    // The local store's supervisor; null before a local configuration.
    COstrelLocalService* LocalService() const { return localService.get(); }
    // The password sent to the store's administration server: for a local
    // store administrator:password of its ostrel.cfg, else
    // archiver:archivestorepassword.
    const CStr& StorePassword() const { return storePassword; }
    // Gives a job to a store elsewhere the store's password, answered by
    // Digest: a remote store asks it of every data request from another
    // machine. Nothing for a local store or without a password.
    void SignJob(CHTTPJob& job) const;

private:
    int Queue(const COstrelLocation& where, const std::vector<std::string>& files, bool count);
    // Keeps whether the store refuses adds for want of disk space, as the
    // answer says (a refusal stamps the status time), logs a change and,
    // when the refusal ended, runs OnStoreTakesAgain.
    void NoteRefusing(bool refusing, const ArchiveStoreStatus& answer);
    // The store's state over its administration port; logs what it found.
    void CheckRemoteStore();
    // Waits (at most 30 s, then logged) until a store started as a child
    // answers on its index port.
    void AwaitLocalStore();
    // GET /?action=status on port with 5-second time-outs: status 200.
    bool TestPort(int32_t port);
    // Sends the store its configuration (indexer:dir, indexer:nicejob and
    // the version) read against cfgml/ostrel.cfgml; nothing when the store
    // runs with exactly that configuration already.
    void PushConfiguration();
    // The store's administration password (see StorePassword).
    void ReadStorePassword(CConfig* config, CXMLElement* root);

    std::unique_ptr<CHTTPJobClient> jobClient;
    std::shared_ptr<COstrelLocalService> localService;  // shared by the folder's clients
    CStr storePassword;
};
