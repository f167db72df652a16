// The e-mail processor: takes each received message from the In store into
// the Process store, runs every enabled process on it once in ascending
// order of priority and moves it into the Queue store (or deletes it when no
// recipient is left). A state machine stepped by the processing loop, one
// transition per step; also the way every other part places a message into
// the Queue store (Submit), the keeper of the local domains and the
// administrators' addresses, and the counter of messages by direction.
//
// Moves into the Queue store go in batches (storage/release_batch.h): each
// message is written into the Queue under a temporary name, and the batch's
// flush syncs those files together, renames them into place, syncs each
// folder the batch touched once and only then deletes the work files; a
// batch is flushed when kReleaseBatch wait, or when no more mail waits or a
// load finds none and no flush is under way. A flush runs on the sync pool
// while the loop goes on (the SMTP sessions among it): what is stored
// meanwhile gathers for the next flush, and each flush's after-flush work
// is told at the first step after it ended. The last process may add its
// copies of the message to the batch (ReleaseBatch).
//
// Before a message is taken in hand its name is noted beside the work store
// (in_hand_note.h), and the note is emptied when no more mail waits, so the
// start after an unclean end knows which message was being worked on.
//
// Messages handed to a process pass to it: ProcessEmail returns the message
// to carry on with (the same or another one) or null after it kept or
// deleted the message. A process that cannot make what it must of a message
// holds it back (HoldBack): the message waits in the source store until the
// process is ready for it again, and never reaches the Queue store before.
#pragma once

#include "core/service/component.h"
#include "host/admin_verbs.h"
#include "foundation/time/clock_source.h"
#include "foundation/system/state_machine.h"
#include "foundation/containers/sz_list.h"
#include "mailcore/pipeline/in_hand_note.h"
#include "mailcore/pipeline/email_process_owner.h"
#include "mailcore/pipeline/folder_watch.h"
#include "message/local_domains.h"
#include "storage/release_batch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CEmail;
class CEmailProcess;
class CEmailStore;
class CLocalAddressTable;
class CStatistic;
class CUserDatabase;
class CWakeEvent;

class CEmailProcessor : public CFixedStateMachine,
                        public CServiceAppComponent,
                        public CEmailProcessOwner,
                        public CAdminVerbSource {
public:
    // The fixed states' ids.
    enum : int32_t { kLoadEmail = 0, kStoreEmail = 1, kProcessEmail = 2, kFirstProcess = 3 };
    // Tries of LoadNext before it gives up for this step.
    static constexpr int32_t kLoadTries = 50;
    // Work files deleted together at most, after their folders' syncs.
    static constexpr int32_t kReleaseBatch = 64;

    // The release batch's size (kReleaseBatch; 1 flushes every message).
    int32_t releaseBatch = kReleaseBatch;

    // "Email Processor" / emailprocessor with its three fixed states, a
    // 60-second time-out, in LOAD EMAIL and running. userDB is not owned
    // and may be null (no routes are then recorded).
    explicit CEmailProcessor(CUserDatabase* userDB = nullptr, ClockSource clock = SystemSeconds);
    ~CEmailProcessor() override;

    // Takes the process over (the caller's pointer is cleared), makes this
    // its owner and marks the states to be built again.
    void AddProcess(std::unique_ptr<CEmailProcess>& process);
    // Source (In), work (Process) and destination (Queue); not owned.
    void SetStores(CEmailStore* source, CEmailStore* work, CEmailStore* destination);
    // Where Submit stores messages (the Queue store); not owned.
    void SetSubmitDestination(CEmailStore* store) { submitDestination = store; }
    // Once until a process is added: sorts the processes by ascending
    // priority (equal priorities keep their order of registration), logs
    // "Process %ld(%ld):%s" for each and chains their states between
    // PROCESS EMAIL and STORE EMAIL.
    void BuildStates();

    // The state handler: the id of the state to enter (its own to stay).
    int HandleState(CState* state) override;
    void OnTimeout() override {}
    // Each process whose component is enabled adds its addresses.
    virtual void CollectLocalAddresses(CLocalAddressTable* table);

    // The next message of the source store that every process is ready
    // for; deferred messages that changed are written back behind the
    // others. Null when none is ready, after kLoadTries deferrals, or when
    // the whole queue was seen. Files the source watch names as they
    // arrive are taken by name, in the order they arrived; the folder is
    // walked only when the watch cannot be trusted to have named them all
    // (it was set, lost or overflowed, or its rescan period passed) or the
    // last look left messages waiting. One walk of the folder serves load
    // after load, and the names told meanwhile are taken after its end (a
    // name whose file is gone, taken by the walk, is passed over).
    std::unique_ptr<CEmail> LoadNext();
    // The message of the source store to take in hand before any other
    // at the next load: one in hand at an unclean end is tried again first.
    // Passed over when the source has no such message or a process is not
    // ready for it.
    void TakeFirst(std::string name) { takeFirst = std::move(name); }
    // The watch on the source store's folder, set on the first load and
    // whenever the store's folder changed; the main loop waits on it.
    CFolderWatch& SourceWatch() { return sourceWatch; }
    // The release batch is flushed while the loop goes on; wake is signalled
    // (on the syncing thread) whenever a flush ends, so that the loop steps
    // the processor, which then tells the flush's after-flush work. Set
    // before the first step.
    void SetReleaseWake(std::shared_ptr<CWakeEvent> wake);
    // Whether a flush of the release batch has ended and waits for a step.
    bool ReleaseEnded() const { return release.Ended(); }
    // Flushes what the release batch holds and waits for every flush under
    // way, telling their after-flush work, and for the deletes of their work
    // files: for the end of processing. A failure is logged.
    void FinishRelease();
    // Moves the message from source to destination (with copy: adds a copy
    // under a new id, the message keeps its own); a message without
    // envelope recipients is deleted from source instead (left alone with
    // copy). kStorageOk when done, else the store's failure
    // (kFileStoreNoDocument without a message or a store).
    int StoreEmail(CEmailStore* source, CEmail* email, CEmailStore* destination, bool copy);
    // Counts the message in the statistics by its direction.
    void CountEmail(CEmail* email);
    // Records a route in the user database for every envelope recipient.
    void RecordRecipients(CEmail* email);
    // Places the message into the submit destination. 1 when stored (a
    // message without recipients counts as stored), else 0.
    int Submit(CEmailStore* store, CEmail& email, bool copy) override;
    // Runs the processes that run on submitted mail over the message, then
    // submits what they pass on. 0 when a process consumed it.
    int SubmitAfterProcesses(CEmailStore* store, std::unique_ptr<CEmail> email, bool copy) override;

    // 1 when the domain of the address is a local domain.
    int IsLocalAddress(const char* address);
    CLocalDomains* GetLocalDomains() override { return localDomains.get(); }
    // "not specified" before the domains were configured; null when the
    // primary index names no domain (no domains configured).
    const char* GetPrimaryDomain() override;
    CSZList* GetAdminAddresses() override { return &adminAddresses; }
    // The user database the processor was given (may be null).
    CUserDatabase* GetUserDB() const { return userDB; }
    // The source store's count of messages (0 without a source).
    int32_t WaitingEmails() override;
    // The smallest limit an enabled process sets on the messages it keeps
    // (CEmailProcess::LargestMessageKept); 0 when none sets one.
    int64_t LargestMessageKept();
    // The first refusal an enabled process gives a message of this
    // envelope (CEmailProcess::RefusesIntake); empty when none refuses.
    std::string IntakeRefusal(CEmail& envelope);
    // The release batch while a process runs over the current message that
    // no later enabled process may take out of the flow (MayTakeMessage);
    // null otherwise.
    CReleaseBatch* ReleaseBatch() override;
    // Marks the message the running process was given as held back; see
    // CEmailProcessOwner::HoldBack.
    void HoldBack() override { holdBack = true; }
    // Adds outbound recipient routes and clears the outbound flag of the
    // removed addresses' routes. 0, or the database's failure.
    int SetOutboundRecipients(const CSZListBase& add, const CSZListBase& remove);
    // The outbound recipients joined by ":1;"; 0, or 10 without any or on failure.
    int GetOutboundRecipients(CStr& out);
    // The OR of the processes' required message flags.
    uint32_t GetRequiredEmailFlags() const;

    // The component's slots.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    void RegisterCounters() override;
    // GETDOMAININDEX, GETOUTBOUNDRECIPIENTS, SETOUTBOUNDRECIPIENTS.
    CAdminVerbSource* VerbSource() override { return this; }
    void AddVerbs(CAdminVerbs& verbs) override;
    int64_t GetMemoryUsage(CStr& report) override;

    int32_t ProcessCount() const { return static_cast<int32_t>(processes.size()); }
    CEmailProcess* GetProcess(int32_t index) const;
    CEmail* GetCurrentEmail() const { return message.get(); }

private:
    // The STORE EMAIL step's move of the current message from the work
    // store into the destination (StoreEmail without copy) as one of the
    // release batch: its work file goes with the batch's flush. kStorageOk
    // when done.
    int StoreProcessed();
    // Puts the message (held in from) back into the source store for the
    // process that held it back, with processed as its "processed" value
    // (without that process's section). kStorageOk when done, else the
    // store's failure (kFileStoreNoDocument without a source store; the
    // message then stays in from); both logged.
    int HoldInSource(CEmailStore& from, CEmail& email, const CEmailProcess& holder, const std::string& processed);
    // Flushes the release batch and waits for every flush under way; a
    // failed sync is logged.
    void FlushRelease();
    // Starts the release batch's flush without waiting for it.
    void StartRelease();
    // Tells the after-flush work of the flushes that ended; a failure logged.
    void CollectRelease();
    void LogReleaseFailure();
    int32_t GetDomainIndex(CHTTPRequest* request, CAdminReply* reply);
    int32_t GetOutboundVerb(CHTTPRequest* request, CAdminReply* reply);
    int32_t SetOutboundVerb(CHTTPRequest* request, CAdminReply* reply);
    // Runs the process state at position index on the current message.
    int RunProcess(CState* state, int32_t index);
    void CountStat(int32_t which, int32_t amount);
    // Re-enters LOAD EMAIL with a fresh time-out.
    void RestartLoad();
    // Whether LoadNext is to list the source folder now: the watch follows
    // the store's folder (its failures and recoveries are logged), and the
    // folder is listed when it was left with files, or the watch says its
    // names cannot be trusted.
    bool SourceListingDue();
    // Whether every process is ready for the message (its direction found first).
    bool ReadyForEmail(CEmail& email);

    CUserDatabase* userDB;
    CEmailStore* submitDestination = nullptr;
    CEmailStore* source = nullptr;
    CEmailStore* work = nullptr;
    CEmailStore* destination = nullptr;
    std::unique_ptr<CEmail> message;
    CReleaseBatch release;         // work files stored into the destination
    CInHandNote inHand;            // the message in hand, beside the work store
    std::string takeFirst;         // the message the next load takes first
    int32_t runningProcess = -1;   // the process running over message, by index
    bool holdBack = false;         // the running process held its message back
    CFolderWatch sourceWatch;
    bool sourceWalking = false;    // a walk of the source goes on with the next load
    bool sourceLeftOver = false;   // the last look left only waiting messages
    bool sourceRelist = false;    // a listing is due once the walk under way ended
    std::unordered_set<std::string> sourceDeferred;  // the messages of this walk that wait
    int sourceWatchLogged = -1;    // the watch state last logged (1 watching, 0 not)
    std::vector<std::unique_ptr<CEmailProcess>> processes;
    bool statesBuilt = false;
    std::unique_ptr<CLocalDomains> localDomains;
    CSZList adminAddresses;
    std::vector<CStatistic*> counters;
};
