// The manager of IMAP Push: the push rules, the IMAP client that uploads
// their queued messages, and what the client's jobs and sessions ask of it.
// A message passing the e-mail processor is queued for every enabled rule
// that serves one of its recipients; each rule has at most one session,
// which logs in, appends its queued messages one after another and then
// idles on the folder until the next message wakes it. Used on the main
// loop thread only.
#pragma once

#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_client.h"
#include "retrieval/imap_push_rule.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CConfig;
class CEmail;
class CIMAPJob;
class CLog;
class CServiceAppComponent;
class CStatistic;
class CStatistics;
class CXMLElement;

// Told when a rule was disabled by a job error (the administrators'
// notice); rule name and the job's error text.
class CIMAPPushErrorListener {
public:
    virtual ~CIMAPPushErrorListener() = default;
    virtual void OnRuleDisabled(const char* rule, const char* errorText) = 0;
};

class CIMAPManager : public CEmailProtClientManager {
public:
    // The section's settings besides the rules, as last configured.
    struct Settings {
        std::string defaultServer = "localhost";
        int32_t port = 143;
        int32_t sslPort = 993;
        int32_t timeout = 60;
        int32_t duration = 6000;
        bool diagLog = false;
        bool errorNotice = false;
        std::string noticeSubject;
        std::string noticeContent;
        std::string noticeSender;
        int32_t connections = 8;
        int32_t maxReceiveBps = 1048576;
        int32_t maxSendBps = 1048576;
        std::string storeFolder = "./emailimappush/";
    };

    Settings settings;
    std::vector<std::unique_ptr<CIMAPPushRule>> rules;  // configuration order
    int32_t cursor = 0;                                  // MakeJobs' rotation
    CIMAPClient client;
    CIMAPPushErrorListener* errorListener = nullptr;     // not owned; may be null
    // The clock of the message dates and jobs (tests drive it).
    ClockSource clock = SystemSeconds;

    // component: whose log the manager and its client write (may be null).
    explicit CIMAPManager(CServiceAppComponent* component);
    ~CIMAPManager() override;

    // Rebuilds the rules from the section and sets up the client (see the
    // key list in config/descriptor/imappush.xml). Messages still queued in
    // the rules' folders are uploaded again by the new rules, except those
    // a running session carries.
    void Configure(CConfig& config, CXMLElement* root);

    // The per-message hook: the message (held in workStore) is queued for
    // each enabled rule matching one of its envelope recipients, at most
    // once per rule; a moving rule takes the recipient off the envelope. A
    // message left without recipients is deleted from workStore and null
    // answered; otherwise the message goes on.
    std::unique_ptr<CEmail> ProcessEmail(CEmailStore* workStore, std::unique_ptr<CEmail> email);
    // The rule named account (byte for byte), or null.
    CIMAPPushRule* FindRule(const char* account) const;
    // Stores a copy of email in the rule's queue and starts its upload;
    // answers whether the rule copies (true without a store: nothing moved).
    bool QueueForUpload(CIMAPPushRule& rule, CEmail& email);
    // Gives the rule's next pending message to its session: to the session
    // idling for the rule (its IDLE ends), or to a new job when the rule
    // has none. Nothing for a disabled rule or an empty queue.
    void MakeUploadJob(CIMAPPushRule& rule);
    // Adds to job the APPEND of email (the folder, flags and date as the
    // message's X-TWK- fields and the folder map say) and the IDLE after
    // it; the job's id becomes the message's name. False without a message
    // or when its content cannot be read.
    bool PrepareUpload(CIMAPPushRule& rule, CEmail& email, CIMAPJob& job);
    // The statistics: one more pushed message of size bytes.
    void CountPushed(int64_t size);
    void RegisterStatistics(CStatistics* statistics);

    // The session's job of rule (pending or running), or null.
    CIMAPJob* JobOf(const CIMAPPushRule& rule) const;

    // What the client's jobs and sessions ask.
    CEmlUIDCache* GetUIDCache(const char* account, const char* job, const char* folder) override;
    int OnUIDList(const char* account, const char* job, const char* folder, time_t now, CEmlUIDList* listing,
                  bool expire, CEmlUIDList* expiry) override;
    int OnMessage(const char* account, const char* job, const char* folder, const CEmlUIDMsg* entry,
                  std::unique_ptr<CEmail>& email, const char* flags, const char* date) override;
    int OnFolderList(const char* account, const char* job, CEmailFolderList* folders, bool final) override;
    int OnHeadersOfFolder(const char* account, const char* job, const char* folder,
                          std::vector<std::vector<std::string>>* headers, bool final) override;
    // One rule per call in rotation gets its upload job; past the last rule
    // the rotation starts over and no job is made.
    int MakeJobs() override;
    // The rotation is past the last rule.
    bool RoundEnded() const override { return cursor >= static_cast<int32_t>(rules.size()); }
    // Whether the rule still exists and is enabled: a session of a disabled
    // or removed rule logs out instead of idling.
    bool IsAccountActive(const char* account, const char* job) override;
    // Leaving an APPEND: when it succeeded, the message leaves the rule's
    // queue and is counted. Always true.
    bool ConfirmStep(const char* account, const char* job, CEmlJob* jobObject) override;
    // Disables the rule (until the next configuration); its message in
    // flight is pending again.
    void OnJobError(const char* account, const char* job, CEmlJob* jobObject) override;
    void OnStepDone(const char* account, const char* job, CEmlJob* jobObject) override;
    // Before the session idles: the rule's next pending message is added to
    // the job (false), or the IDLE begins (true).
    bool NextWork(const char* account, const char* job, CIMAPJob* jobObject) override;
    int64_t GetMaxDuration(int32_t protocol) override;

private:
    void ReadRules(CConfig& config, CXMLElement* root);
    void WarnAboutEndpoint(const CIMAPPushRule& rule);
    // The rule's next pending message loaded from its store, moved in flight
    // (a message that vanished from the store is skipped); null when none.
    std::unique_ptr<CEmail> NextQueued(CIMAPPushRule& rule);
    // A message whose content cannot be read leaves the queue (logged).
    void SetAside(CIMAPPushRule& rule, CEmail& email);
    // The component's log; null when there is no component or it has none.
    CLog* ComponentLog() const;

    CServiceAppComponent* component;
    CStatistic* pushedCount = nullptr;
    CStatistic* pushedKBytes = nullptr;
};
