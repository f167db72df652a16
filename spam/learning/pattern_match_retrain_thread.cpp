/*
 * Runs a background thread that, once the pattern matcher is built, retrains the custom non-spam
 * agent from stored mail and then, when the interval has passed, fetches agent files over HTTPS.
 * Configure leaves the settings under settingsLock, and each pass copies what it needs from there.
 * The blocker's lock covers access to the matcher and the reading, writing and replacing of live
 * agent files, while training and downloads run without it. The thread's own code never holds both
 * locks at once. A downloaded file passes through a temporary file and a trial read before it
 * replaces the old one.
 */
#include "spam/learning/pattern_match_retrain_thread.h"

#include "core/logs/log.h"
#include "core/logs/log_to.h"
#include "core/service/component.h"
#include "foundation/files/atomic_file.h"
#include "foundation/files/file_info.h"
#include "foundation/files/stream.h"
#include "net/http_job.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"
#include "platform/single_lock.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "spam/settings/spam_blocker_settings.h"
#include "storage/email_store.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr const char* kUpdatePathPrefix = "/antispamupdates/";
constexpr const char* kEncryptedStart = "ENCRYPTED";
constexpr mode_t kUpdatedFileMode = 0644;
// The bound of one file's exchange, past the client's own time-outs.
constexpr auto kUpdateExchangeLimit = std::chrono::seconds(120);

// What one update request came back with.
struct UpdateAnswer {
    // Stays -1 when the exchange is cut short before the job reports back, so an interrupted
    // download counts as a failed one.
    int status = -1;  // -1: no answer
    std::string body;
};

// A download of an agent file that keeps its answer for the thread.
class CAgentUpdateJob : public CHTTPJob {
public:
    // The answer lives with the caller because the client takes over the job; it must outlive
    // both.
    CAgentUpdateJob(const char* url, UpdateAnswer& answer) : CHTTPJob(nullptr, url, nullptr, nullptr), answer(answer) {}

    void OnCompleted() override
    {
        // Any status ends up here as it is; the caller decides which ones count as success.
        answer.status = request.status;
        CStr text;
        if (request.outputStream)
            request.outputStream->ReadRest(&text);
        // Assigned with its length, so zero bytes inside the body survive.
        if (text.data)
            answer.body.assign(text.data, static_cast<size_t>(text.length));
    }
    void OnFailed(int, int, const char*) override { answer.status = -1; }

private:
    UpdateAnswer& answer;
};

// Runs the client's passes until its job ended, the thread is asked to stop
// or the exchange's bound passed.
void RunUpdateJob(CHTTPJobClient& client, CThread& thread)
{
    // The steady clock keeps the limit right when the system time is changed. At 120 seconds it is
    // twice the client's 60 second time-out, so it matters only when that does not end the job.
    const auto until = std::chrono::steady_clock::now() + kUpdateExchangeLimit;
    while (client.jobs.HasWork() && !thread.IsStopRequested() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(10);
        client.Poll(&set);
    }
}

}  // namespace

// Starting lastCheck at now puts the first update check a whole interval after construction, four
// hours with the default 14400 seconds.
CEmailPatternMatchRetrainUpdateThread::CEmailPatternMatchRetrainUpdateThread(PatternMatchThreadLinks threadLinks,
                                                                             ClockSource clockSource)
    : CThread("CEmailPatternMatchRetrainUpdateThread"),
      links(std::move(threadLinks)),
      clock(clockSource),
      lastCheck(clockSource())
{
    stepInterval = kStepIntervalMs;
    initialDelay = kStartDelayMs;
}

CEmailPatternMatchRetrainUpdateThread::~CEmailPatternMatchRetrainUpdateThread()
{
    // The thread must end here, while the members that Step uses still exist.
    Stop();
}

bool CEmailPatternMatchRetrainUpdateThread::Configure(const CSpamBlockerSettings& settings)
{
    // SetInterval and SetProxy lock settingsLock themselves, and a std::mutex must not be locked
    // twice by one thread, so both calls come before the guard below.
    SetInterval(settings.Updates().period);
    SetProxy(settings.Updates().proxyType, settings.Updates().proxyHost.c_str(), settings.Updates().proxyPort,
             settings.Updates().proxyUser.c_str(), settings.Updates().proxyPassword.c_str());
    std::lock_guard guard(settingsLock);
    // Switched-off updates are kept as an empty host, which CheckForUpdates takes as nothing to
    // do.
    updateHost = settings.Updates().enabled ? settings.Updates().host : std::string();
    updatePort = settings.Updates().port;
    retrainJunk = settings.Patterns().autoRetrainJunk;
    retrainNonJunk = settings.Patterns().autoRetrainNonJunk;
    return true;
}

int64_t CEmailPatternMatchRetrainUpdateThread::MemoryUse() const
{
    return static_cast<int64_t>(sizeof *this);
}

void CEmailPatternMatchRetrainUpdateThread::SetInterval(int32_t seconds)
{
    std::lock_guard guard(settingsLock);
    interval = seconds;
}

int32_t CEmailPatternMatchRetrainUpdateThread::GetInterval()
{
    std::lock_guard guard(settingsLock);
    return interval;
}

void CEmailPatternMatchRetrainUpdateThread::SetProxy(int type, const char* host, int port, const char* user,
                                                     const char* password)
{
    if (type == 0 || type == -1)
        return;
    std::lock_guard guard(settingsLock);
    proxyType = type;
    // A std::string cannot be assigned a null pointer, so null becomes empty.
    proxyHost = host ? host : "";
    proxyPort = port;
    proxyUser = user ? user : "";
    proxyPassword = password ? password : "";
}

int CEmailPatternMatchRetrainUpdateThread::Step()
{
    {
        // Held only for the question whether the matcher exists; the long work that follows must
        // not block the lock's other users.
        CSingleLock guard(links.lock, 1);
        if (!links.builtMatcher || !links.builtMatcher())
            return 1;
    }
    Retrain();
    bool due = false;
    {
        std::lock_guard guard(settingsLock);
        // Strictly greater: with lastCheck 1000 and interval 14400 the check is due from 15401 on.
        due = clock() > lastCheck + interval;
    }
    if (due)
        CheckForUpdates();
    return 1;
}

void CEmailPatternMatchRetrainUpdateThread::Retrain()
{
    bool on = false;
    {
        std::lock_guard guard(settingsLock);
        on = (retrain.load() && retrainJunk) || retrainNonJunk;
    }
    CEmailStore* store = on && links.retrainStore ? links.retrainStore() : nullptr;
    // Exactly 500 messages are not enough; retraining begins at 501.
    if (!store || store->Files().GetCount() <= kRetrainMinimumMessages)
        return;
    LogTo(links.log, kLogMessage, kLogGeneral, "Retraining nonspam pattern matcher on new outbound email...");
    // The training analysis runs without the blocker's check lists, which
    // the main loop uses meanwhile.
    CSpamCategory custom(nullptr, kCustomNonSpamFile, kCustomNonSpamName, kCustomNonSpamName,
                         kCustomNonSpamTraining);
    custom.log = links.log;
    {
        CSingleLock guard(links.lock, 1);
        // Reads the agent file into this private copy under the lock, so that no replacement or
        // write under the same lock happens midway.
        custom.ReadAgent(true, true);
    }
    if (custom.documents >= kRetrainDocumentCap) {
        LogTo(links.log, kLogMessage, kLogGeneral,
              "Pattern matcher %s holds %d messages, as many as it learns: retraining ends and the Retrain store "
              "is emptied",
              kCustomNonSpamName, custom.documents);
        // Atomic because Retraining reads the flag without a lock. The agent itself is left as it
        // is once it has reached the cap.
        retrain.store(false);
        store->Clear(-1);
    } else {
        custom.EnsureWordCounts(-1, -1);
        // Counted again, since reading the agent came in between.
        if (store->Files().GetCount() > kRetrainMinimumMessages) {
            const std::string folder = store->Files().Folder();
            const int32_t before = custom.documents;
            // Runs without the blocker's lock: at 50 ms a message, 501 messages take over 25
            // seconds in pauses alone.
            custom.TrainFromStore(folder.c_str(), retrainPauseMs, this);
            LogTo(links.log, kLogMessage, kLogGeneral, "Pattern matcher %s learnt %d messages from %s",
                  kCustomNonSpamName, custom.documents - before, folder.c_str());
            {
                CSingleLock guard(links.lock, 1);
                custom.WriteAgent(false);
            }
            // Training worked on the folder by its path, not through the store, so the store has
            // to look at its files anew.
            store->Files().Invalidate();
            store->Rescan();
        }
    }
    LogTo(links.log, kLogMessage, kLogGeneral, "Retraining Complete.");
}

void CEmailPatternMatchRetrainUpdateThread::CheckForUpdates()
{
    std::string host;
    int port = 0;
    {
        std::lock_guard guard(settingsLock);
        host = updateHost;
        port = updatePort;
    }
    // Returning before lastCheck moves means that a check already overdue runs at the next step
    // after a host is set.
    if (host.empty())
        return;
    LogTo(links.log, kLogMessage, kLogGeneral, "Checking for spam blocker updates...");
    std::vector<std::string> files;
    {
        CSingleLock guard(links.lock, 1);
        // Copies the file names while the matcher cannot change, so the downloads need neither the
        // matcher nor the lock.
        if (CSpamPatternMatcher* matcher = links.builtMatcher ? links.builtMatcher() : nullptr)
            files = matcher->AgentFiles();
    }
    {
        std::lock_guard guard(settingsLock);
        // Set before the downloads, so a failed check also waits a full interval before the next
        // try.
        lastCheck = clock();
    }
    bool replaced = false;
    for (const std::string& file : files) {
        if (IsStopRequested())
            break;
        // UpdateFile stands on the left so that it runs for every file; the other way round, the
        // first success would short-circuit the remaining ones.
        replaced = UpdateFile(host, port, file) || replaced;
    }
    LogTo(links.log, kLogMessage, kLogGeneral, replaced ? "spam blocker updated" : "spam blocker is up to date");
}

bool CEmailPatternMatchRetrainUpdateThread::UpdateFile(const std::string& host, int port, const std::string& file)
{
    // Normalizing drops the leading "./": "./patternmatch/a.twml" is requested as
    // "/antispamupdates/patternmatch/a.twml".
    const std::string path = std::filesystem::path(file).lexically_normal().generic_string();
    const std::string url = "https://" + host + ":" + std::to_string(port) + kUpdatePathPrefix + path;
    // Declared before the job and the client, so it is destroyed after them and the job's
    // reference stays valid.
    UpdateAnswer answer;
    auto job = std::make_unique<CAgentUpdateJob>(url.c_str(), answer);
    if (!job->endpoint.host.data || !job->endpoint.ssl)
        return false;
    const int64_t modified = GetFileModifiedTime(file.c_str());
    // A file time of 1000000 asks for changes since 999940. Without a positive time the request
    // carries no condition.
    if (modified > 0)
        job->request.SetIfModifiedSince(modified - kModifiedSlackSeconds);
    CHTTPJobClient client("PatternMatchUpdates");
    client.SetConnectionCount(1);
    client.SetTimeout(kUpdateTimeoutSeconds);
    client.QueueJob(std::move(job));
    RunUpdateJob(client, *this);
    // A 304 for an unchanged file, any other status and the -1 of a failed exchange all keep the
    // present file.
    if (answer.status != 200)
        return false;
    // A body shorter than the marker compares unequal too, so an empty or cut-off answer ends here
    // before the disk is touched.
    if (answer.body.compare(0, std::strlen(kEncryptedStart), kEncryptedStart) != 0) {
        LogTo(links.log, kLogWarning, kLogDebug, "Bad data received for pattern matcher %s", file.c_str());
        return false;
    }
    // The new file replaces the old only once it reads as an agent file.
    CAtomicFile atomic;
    if (!atomic.Begin(file, kUpdatedFileMode) || !atomic.Write(answer.body))
        return false;
    // The probe reads the temporary file, so the live file stays in place until the new content
    // has proved readable.
    CSpamAgent probe(atomic.TemporaryPath().c_str());
    probe.log = links.log;
    if (!probe.ReadAgent(true, true)) {
        LogTo(links.log, kLogWarning, kLogDebug, "Bad data received for pattern matcher %s", file.c_str());
        atomic.Abandon();
        return false;
    }
    // Held to the end of the method, so the replacement and the notice to the component happen as
    // one step for the lock's other users.
    CSingleLock guard(links.lock, 1);
    if (!atomic.Commit())
        return false;
    LogTo(links.log, kLogMessage, kLogDebug, "Pattern Matcher %s Updated", file.c_str());
    if (links.component)
        links.component->SetDataUpdated(1);
    return true;
}

std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> MakePatternMatchRetrainThread(CSpamBlocker& blocker)
{
    PatternMatchThreadLinks links;
    links.lock = blocker.GetLock();
    // The lambdas keep a reference to the blocker, so it must outlive the thread. MatchersBuilt is
    // asked first, and until it says yes the thread gets null and skips its pass.
    links.builtMatcher = [&blocker]() -> CSpamPatternMatcher* {
        return blocker.GetCheckParts().features.MatchersBuilt() ? blocker.GetCheckParts().features.PatternMatcher()
                                                                : nullptr;
    };
    links.retrainStore = [&blocker] { return blocker.GetCheckParts().retrainStore; };
    links.component = &blocker;
    links.log = blocker.GetLog();
    auto thread = std::make_unique<CEmailPatternMatchRetrainUpdateThread>(std::move(links));
    // Started only after construction is complete, because the running thread calls the overridden
    // Step.
    thread->Start(nullptr, CEmailPatternMatchRetrainUpdateThread::kStartDelayMs);
    return thread;
}
