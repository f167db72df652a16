// The pattern matcher's worker thread: it retrains the custom non-spam agent
// from the clean mail collected in the Retrain store, and fetches newer agent
// files of the matcher from the configured update server over HTTPS.
#pragma once

#include "foundation/time/clock_source.h"
#include "platform/thread.h"
#include "spam/spam_blocker_part.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

class CEmailStore;
class CLog;
class CServiceAppComponent;
class CSpamPatternMatcher;
class CSyncObject;

// What the thread works with, each lent by the spam blocker.
struct PatternMatchThreadLinks {
    CSyncObject* lock = nullptr;  // the component mutex: agent files, the built matcher
    // The matcher once it is built, else null; asked with the lock held.
    std::function<CSpamPatternMatcher*()> builtMatcher;
    std::function<CEmailStore*()> retrainStore;  // null while there is none
    CServiceAppComponent* component = nullptr;   // told when an agent file was replaced
    CLog* log = nullptr;                         // shared with other threads: a locked log
};

class CEmailPatternMatchRetrainUpdateThread : public CThread, public CSpamBlockerPart {
public:
    // Retraining starts once the store holds more messages than this.
    static constexpr int32_t kRetrainMinimumMessages = 500;
    // An agent of this many documents is not retrained any more.
    static constexpr int32_t kRetrainDocumentCap = 50000;
    static constexpr int32_t kStepIntervalMs = 100000;
    static constexpr int32_t kStartDelayMs = 3600;
    static constexpr int32_t kUpdateTimeoutSeconds = 60;
    // Seconds subtracted from an agent file's time for If-Modified-Since.
    static constexpr int64_t kModifiedSlackSeconds = 60;

    // Pause after each retrained message, so that the main loop is not
    // starved (tests set 0).
    int32_t retrainPauseMs = 50;

    // The last update check is now by clock; not started (Start does).
    CEmailPatternMatchRetrainUpdateThread(PatternMatchThreadLinks links, ClockSource clock = SystemSeconds);
    // Stops the thread.
    ~CEmailPatternMatchRetrainUpdateThread() override;

    // Takes the update interval, the update server (none while updates are
    // off), the proxy and the retraining switches. true.
    bool Configure(const CSpamBlockerSettings& settings) override;
    int64_t MemoryUse() const override;

    // One pass, when the matcher is built: the retraining, then the update
    // check when the interval passed since the last one. 1.
    int Step() override;

    void SetInterval(int32_t seconds);
    int32_t GetInterval();
    // Keeps the proxy settings; a type of 0 or -1 is ignored. The HTTP job
    // client the updates go through has no proxy path.
    void SetProxy(int type, const char* host, int port, const char* user, const char* password);
    // Whether clean messages are still collected for the retraining: set at
    // first, cleared for good once the custom agent reached its cap.
    bool Retraining() const { return retrain.load(); }

private:
    // Retrains the custom non-spam agent when the store holds enough.
    void Retrain();
    // Asks the update server for each agent file of the matcher.
    void CheckForUpdates();
    // Fetches one agent file; true when it was replaced.
    bool UpdateFile(const std::string& host, int port, const std::string& file);

    PatternMatchThreadLinks links;
    ClockSource clock;
    std::atomic<bool> retrain{true};
    std::mutex settingsLock;  // guards the fields below
    time_t lastCheck;
    int32_t interval = 14400;
    int proxyType = 0;
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::string updateHost;  // empty: no update check
    int updatePort = 443;
    bool retrainJunk = false;
    bool retrainNonJunk = false;
};

// The blocker's thread, started after its first delay.
std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> MakePatternMatchRetrainThread(CSpamBlocker& blocker);
