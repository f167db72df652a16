// The e-mail processor's states, loading, storing, submitting and counting.
#include "mailcore/pipeline/email_processor.h"

#include "core/statistics/statistics.h"
#include "core/statistics/statistic.h"
#include "mailcore/pipeline/processed_sections.h"
#include "mailcore/pipeline/email_process.h"
#include "message/email.h"
#include "message/email_address.h"
#include "net/wake_event.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "users/user_database.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <random>
#include <sched.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The counters, in the order they are registered.
enum : int32_t {
    kStatProcessed,
    kStatIn,
    kStatInKBytes,
    kStatInternal,
    kStatInternalKBytes,
    kStatOut,
    kStatOutKBytes,
    kStatRelay,
};
const char* const kProcessorCounterNames[] = {"EmailProcessed", "EmailIn",  "EmailInKBytes",  "EmailInternal",
                                     "EmailInternalKBytes", "EmailOut", "EmailOutKBytes", "EmailRelay"};

constexpr char kCopyMark[] = "_copy_";

}  // namespace

CEmailProcessor::CEmailProcessor(CUserDatabase* database, ClockSource clock)
    : CFixedStateMachine(clock), CServiceAppComponent("Email Processor", "emailprocessor"), userDB(database),
      sourceWatch(clock)
{
    timeout = 60;
    CState* fixed[] = {new CState(kLoadEmail, kProcessEmail, kLoadEmail, "LOAD EMAIL"),
                       new CState(kStoreEmail, kLoadEmail, kLoadEmail, "STORE EMAIL"),
                       new CState(kProcessEmail, kStoreEmail, kLoadEmail, "PROCESS EMAIL")};
    for (CState* state : fixed)
        AddState(&state);
    SetState(kLoadEmail);
}

CEmailProcessor::~CEmailProcessor()
{
    // While the processes, whose copies it may hand over, are still there.
    FlushRelease();
    // The process states belong to the process list, not to the machine's table.
    for (int32_t i = kFirstProcess; i < states.count; ++i)
        states.SetAt(i, nullptr);
}

void CEmailProcessor::AddProcess(std::unique_ptr<CEmailProcess>& process)
{
    if (!process)
        return;
    process->owner = this;
    processes.push_back(std::move(process));
    statesBuilt = false;
}

void CEmailProcessor::SetStores(CEmailStore* sourceStore, CEmailStore* workStore, CEmailStore* destinationStore)
{
    source = sourceStore;
    work = workStore;
    destination = destinationStore;
}

CEmailProcess* CEmailProcessor::GetProcess(int32_t index) const
{
    return index >= 0 && index < ProcessCount() ? processes[static_cast<size_t>(index)].get() : nullptr;
}

void CEmailProcessor::BuildStates()
{
    if (statesBuilt)
        return;
    // Process states of an earlier build leave the table before it is made again.
    for (int32_t i = kFirstProcess; i < states.count; ++i)
        states.SetAt(i, nullptr);
    std::stable_sort(processes.begin(), processes.end(),
                     [](const auto& a, const auto& b) { return a->priority < b->priority; });
    CEmailProcess* previous = nullptr;
    for (int32_t i = 0; i < ProcessCount(); ++i) {
        CEmailProcess* process = processes[static_cast<size_t>(i)].get();
        Log(kLogConfig, kLogDebug, "Process %ld(%ld):%s", static_cast<long>(i), static_cast<long>(process->priority),
            process->GetDisplayName());
        process->id = i + kFirstProcess;
        process->next = kStoreEmail;
        process->errorNext = kLoadEmail;
        if (previous)
            previous->next = process->id;
        CState* state = process;
        AddState(&state);
        previous = process;
    }
    statesBuilt = true;
}

void CEmailProcessor::RestartLoad()
{
    message.reset();
    SetState(kLoadEmail);
}

int CEmailProcessor::HandleState(CState* state)
{
    switch (state->id) {
    case kLoadEmail: {
        if (!source || !work)
            return state->next;
        CollectRelease();
        message = LoadNext();
        if (!message) {
            // Idle: what the batch holds goes into place while the loop goes
            // on (after the flush under way, if any); its after-flush work is
            // told at a later step.
            if (!release.Flushing())
                StartRelease();
            inHand.Clear();
            return kLoadEmail;
        }
        // The copies the processes make of this message go with its own
        // work file in the batch: a copy that fails keeps this one alone.
        release.StartGroup();
        if (!inHand.Note(work->Files().Folder(), message->GetName()))
            Log(kLogWarning, kLogGeneral, "Could not note email %s as in hand beside %s", message->GetName(),
                work->Files().Folder().c_str());
        const char* subject = message->subjectField.Get();
        Log(kLogMessage, kLogVerbose, "Starting to process email %s (%s)", subject ? subject : "", message->GetName());
        if (CLog* log = GetLog())
            log->Flush(1);
        // A message held back was counted and recorded when it came first.
        if (const char* heldBy = message->metaValues.Get(kMetaHeldBy); heldBy && *heldBy) {
            message->SetMeta(kMetaHeldBy, nullptr);
        } else {
            CountEmail(message.get());
            RecordRecipients(message.get());
        }
        // The rename into the work store is made durable with the batch: a
        // crash before leaves the message under one name or the other, and
        // the work store's files go back to the source at the next start.
        std::vector<std::string> folders;
        const int moved = source->MoveLeavingSyncs(message.get(), *work, folders);
        for (const std::string& folder : folders)
            release.SyncFirst(folder);
        if (moved == kStorageOk) {
            message->GetDirection(localDomains.get(), true);
            return kProcessEmail;
        }
        RestartLoad();
        return kLoadEmail;
    }
    case kProcessEmail:
        if (message)
            return kFirstProcess;
        RestartLoad();
        return kLoadEmail;
    case kStoreEmail: {
        if (!destination || !work || !message)
            return state->next;
        Log(kLogMessage, kLogDebug, "Post-processing email %s", message->GetName());
        const int stored = StoreProcessed();
        if (stored != kStorageOk)
            return kStoreEmail;
        // While a flush is under way the messages stored meanwhile gather
        // for the next one, which starts once it ended (or the batch is full).
        if (static_cast<int32_t>(release.Waiting()) >= releaseBatch || (WaitingEmails() <= 0 && !release.Flushing()))
            StartRelease();
        Log(kLogMessage, kLogVerbose, "Completed processing of email %s", message->GetName());
        if (CLog* log = GetLog())
            log->Flush(1);
        message.reset();
        return kLoadEmail;
    }
    default:
        return RunProcess(state, state->id - kFirstProcess);
    }
}

int CEmailProcessor::RunProcess(CState* state, int32_t index)
{
    CEmailProcess* process = GetProcess(index);
    if (!process)
        return kStoreEmail;
    if (!process->IsEnabled()) {
        Log(kLogMessage, kLogDebug, "Process %s disabled", process->GetDisplayName());
    } else if (message) {
        const char* section = process->GetSectionName();
        const char* done = message->metaValues.Get("processed");
        if (!done || !*done || !HasProcessedSection(done, section)) {
            const std::string before = done ? done : "";
            std::string value = before.empty() ? std::string(section) : before + "," + section;
            message->SetMeta("processed", value.c_str());
            message->SetModified(1);
            Log(kLogMessage, kLogDebug, "Executing process %s ", process->GetDisplayName());
            if (CLog* log = GetLog())
                log->Flush(1);
            runningProcess = index;
            holdBack = false;
            message = process->ProcessEmail(work, std::move(message));
            runningProcess = -1;
            Log(kLogMessage, kLogDebug, "Finished process %s ", process->GetDisplayName());
            if (CLog* log = GetLog())
                log->Flush(1);
            if (message && std::exchange(holdBack, false)) {
                HoldInSource(*work, *message, *process, before);
                RestartLoad();
                return kLoadEmail;
            }
        }
    }
    if (message)
        return state->next;
    Log(kLogMessage, kLogVerbose, "Terminated processing.");
    return state->errorNext;
}

bool CEmailProcessor::SourceListingDue()
{
    const std::string& folder = source->Files().Folder();
    if (folder != sourceWatch.Folder())
        sourceWatch.Watch(folder);
    const bool due = sourceWatch.ListingDue();
    const int watching = sourceWatch.Watching() ? 1 : 0;
    if (watching != sourceWatchLogged) {
        if (watching)
            Log(kLogMessage, kLogFull, "Watching %s for new messages", folder.c_str());
        else
            Log(kLogWarning, kLogGeneral, "Cannot watch %s for new messages (%s): listing it every %ld s instead",
                folder.c_str(), sourceWatch.Failure().c_str(), static_cast<long>(CFolderWatch::kFallbackSeconds));
        sourceWatchLogged = watching;
    }
    const bool leftOver = sourceLeftOver;
    sourceLeftOver = false;
    return due || leftOver;
}

bool CEmailProcessor::ReadyForEmail(CEmail& email)
{
    email.GetDirection(localDomains.get(), false);
    for (const auto& process : processes)
        if (!process->ReadyForEmail(&email))
            return false;
    return true;
}

std::unique_ptr<CEmail> CEmailProcessor::LoadNext()
{
    if (!source)
        return nullptr;
    // The watch names the files that arrive, and they are taken by name.
    // The folder is listed when the names cannot be trusted (at the start,
    // after an overflow or a lost watch, on the safety-net period) or a
    // look left messages waiting; a listing due while a walk goes on is
    // kept for its end, since a walk need not show a file that came after
    // it began.
    if (SourceListingDue())
        sourceRelist = true;
    // A walk that gave a message goes on where it stopped: listing the
    // folder from its start for every message costs a read of the folder
    // each. Names told while a walk goes on wait for its end; a name the
    // walk gave was taken out of the folder with its message, so the name
    // finds nothing and is passed over.
    std::unique_ptr<CEmail> email;
    if (!takeFirst.empty()) {
        email = source->FindByName(takeFirst.c_str());
        takeFirst.clear();
        if (email && ReadyForEmail(*email))
            return email;
        email.reset();
    }
    bool fresh = false;
    auto again = [&] { return sourceRelist || !sourceDeferred.empty(); };
    auto next = [&]() -> std::unique_ptr<CEmail> {
        if (sourceWalking) {
            if (std::unique_ptr<CEmail> walked = source->GetNext())
                return walked;
            sourceWalking = false;
        }
        if (!fresh && again()) {
            // Every name told so far is of a file the listing shows.
            sourceWatch.ForgetArrivals();
            sourceDeferred.clear();
            sourceRelist = false;
            fresh = true;
            std::unique_ptr<CEmail> walked = source->GetFirst();
            sourceWalking = walked != nullptr;
            if (walked)
                return walked;
        }
        for (std::string name; sourceWatch.TakeArrival(name);) {
            if (std::unique_ptr<CEmail> named = source->GetNamed(name))
                return named;
        }
        return nullptr;
    };
    int32_t tries = 0;
    while ((email = next())) {
        // A message that waits is looked at once a walk; one written back
        // shows again further on.
        if (sourceDeferred.count(email->GetName()) != 0)
            continue;
        if (ReadyForEmail(*email))
            return email;
        sourceDeferred.insert(email->GetName());
        if (email->modified && work) {
            // Writing the change puts the message at the back of the queue.
            if (source->Move(email.get(), *work, false) == kStorageOk)
                work->Move(email.get(), *source, false);
        }
        ++tries;
        sched_yield();
        // The walk goes on with the next load.
        if (tries >= kLoadTries)
            return nullptr;
    }
    // Every message there waits: the next load looks at them again.
    sourceLeftOver = !sourceDeferred.empty();
    return nullptr;
}

int CEmailProcessor::StoreEmail(CEmailStore* from, CEmail* email, CEmailStore* to, bool copy)
{
    if (!email || !from || !to)
        return kFileStoreNoDocument;
    if (email->envelope.GetRecipientCount() == 0) {
        if (!copy)
            from->Delete(email);
        return kStorageOk;
    }
    if (!copy)
        return from->Move(email, *to, false);
    email->SetModified(1);
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string original = email->GetName();
    CStr copyId;
    copyId.Format("%s%s%x%x", original.c_str(), kCopyMark, static_cast<unsigned>(time(nullptr)),
                  static_cast<unsigned>(random()));
    email->SetUID(copyId.data);
    const int added = to->AddCopy(email);
    const std::string name = email->GetName();
    const size_t mark = name.find(kCopyMark);
    if (mark != std::string::npos && mark > 0)
        email->SetUID(name.substr(0, mark).c_str());
    return added;
}

int CEmailProcessor::StoreProcessed()
{
    if (message->envelope.GetRecipientCount() == 0) {
        // The message goes now: what the batch holds for it first.
        FlushRelease();
        return StoreEmail(work, message.get(), destination, false);
    }
    return work->MoveLeavingSource(message.get(), *destination, release);
}

int CEmailProcessor::HoldInSource(CEmailStore& from, CEmail& email, const CEmailProcess& holder,
                                  const std::string& processed)
{
    email.SetMeta("processed", processed.c_str());
    email.SetMeta(kMetaHeldBy, holder.GetSectionName());
    email.SetModified(1);
    const int moved = source ? from.Move(&email, *source, false) : kFileStoreNoDocument;
    if (moved == kStorageOk)
        Log(kLogMessage, kLogVerbose, "Email %s held back by %s: it waits to be processed again", email.GetName(),
            holder.GetDisplayName());
    else
        Log(kLogError, kLogCritical,
            "Email %s held back by %s could not be put back to wait (error %d): it stays in %s until the next start",
            email.GetName(), holder.GetDisplayName(), moved, from.Files().Folder().c_str());
    return moved;
}

void CEmailProcessor::FlushRelease()
{
    if (release.Empty() && !release.Flushing())
        return;
    if (!release.Flush())
        LogReleaseFailure();
}

void CEmailProcessor::FinishRelease()
{
    FlushRelease();
    if (!release.Settle())
        LogReleaseFailure();
}

void CEmailProcessor::StartRelease()
{
    release.Start();
}

void CEmailProcessor::CollectRelease()
{
    if (release.Ended() && !release.Collect())
        LogReleaseFailure();
}

void CEmailProcessor::SetReleaseWake(std::shared_ptr<CWakeEvent> wake)
{
    release.SetEnded([wake = std::move(wake)] {
        if (wake)
            wake->Signal();
    });
}

void CEmailProcessor::LogReleaseFailure()
{
    Log(kLogError, kLogCritical,
        "Could not sync processed messages into place, or delete their work files: those stay until the next "
        "start");
}

CReleaseBatch* CEmailProcessor::ReleaseBatch()
{
    if (runningProcess < 0)
        return nullptr;
    for (int32_t i = runningProcess + 1; i < ProcessCount(); ++i)
        if (GetProcess(i)->IsEnabled() && GetProcess(i)->MayTakeMessage())
            return nullptr;
    return &release;
}

int64_t CEmailProcessor::LargestMessageKept()
{
    int64_t smallest = 0;
    for (const auto& process : processes)
        if (process->IsEnabled())
            if (const int64_t limit = process->LargestMessageKept(); limit > 0 && (smallest == 0 || limit < smallest))
                smallest = limit;
    return smallest;
}

std::string CEmailProcessor::IntakeRefusal(CEmail& envelope)
{
    for (const auto& process : processes)
        if (process->IsEnabled())
            if (std::string refusal = process->RefusesIntake(envelope); !refusal.empty())
                return refusal;
    return std::string();
}

int CEmailProcessor::Submit(CEmailStore* store, CEmail& email, bool copy)
{
    if (!submitDestination)
        return 0;
    return StoreEmail(store, &email, submitDestination, copy) == kStorageOk ? 1 : 0;
}

int CEmailProcessor::SubmitAfterProcesses(CEmailStore* store, std::unique_ptr<CEmail> email, bool copy)
{
    if (!submitDestination || !email)
        return 0;
    const std::string done = email->metaValues.Get("processed") ? email->metaValues.Get("processed") : "";
    for (size_t i = 0; i < processes.size(); ++i) {
        if (!email)
            return 0;
        CEmailProcess& process = *processes[i];
        if (!process.runOnSubmitted || !process.IsEnabled() || HasProcessedSection(done.c_str(), process.GetSectionName()))
            continue;
        const bool wasHolding = std::exchange(holdBack, false);
        email = process.ProcessEmail(store, std::move(email));
        const bool held = std::exchange(holdBack, wasHolding);
        if (email && held && source && !copy) {
            // Waiting in the source, the message meets the processes that
            // run on submitted mail from this one on, and no other.
            std::string processed = done;
            for (size_t j = 0; j < processes.size(); ++j) {
                const char* section = processes[j]->GetSectionName();
                if ((j < i || !processes[j]->runOnSubmitted) && !HasProcessedSection(processed.c_str(), section))
                    processed += processed.empty() ? section : std::string(",") + section;
            }
            return HoldInSource(*store, *email, process, processed) == kStorageOk ? 1 : 0;
        }
    }
    return email ? Submit(store, *email, copy) : 0;
}

void CEmailProcessor::CountStat(int32_t which, int32_t amount)
{
    if (which < static_cast<int32_t>(counters.size()) && counters[static_cast<size_t>(which)])
        counters[static_cast<size_t>(which)]->Add(amount);
}

void CEmailProcessor::RegisterCounters()
{
    counters.clear();
    CStatistics* statistics = GetStatistics();
    if (!statistics)
        return;
    for (const char* name : kProcessorCounterNames) {
        CStatistic* stat = nullptr;
        statistics->GetStat(kStatCounter, name, &stat);
        counters.push_back(stat);
    }
}

void CEmailProcessor::CountEmail(CEmail* email)
{
    if (!email)
        return;
    CountStat(kStatProcessed, 1);
    const int32_t kilobytes = email->GetSize() / 1024;
    const int32_t direction = email->GetDirection(localDomains.get(), false);
    if (direction & kDirectionInbound) {
        CountStat(kStatIn, 1);
        CountStat(kStatInKBytes, kilobytes);
    }
    if (direction & kDirectionInternal) {
        CountStat(kStatInternal, 1);
        CountStat(kStatInternalKBytes, kilobytes);
    }
    if (direction & kDirectionOutbound) {
        CountStat(kStatOut, 1);
        CountStat(kStatOutKBytes, kilobytes);
    }
    if (direction & kDirectionRelayed)
        CountStat(kStatRelay, 1);
}

int32_t CEmailProcessor::WaitingEmails()
{
    return source ? source->Files().GetCount() : 0;
}

int CEmailProcessor::IsLocalAddress(const char* address)
{
    if (!address || !localDomains)
        return 0;
    CEmailAddress parsed;
    parsed.Parse(address, nullptr);
    const char* domain = parsed.GetDomain();
    return domain && localDomains->Contains(domain) ? 1 : 0;
}

const char* CEmailProcessor::GetPrimaryDomain()
{
    if (!localDomains)
        return "not specified";
    const auto& names = localDomains->Names();
    const int32_t index = localDomains->CurrentIndex();
    return index >= 0 && index < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(index)].c_str()
                                                                     : nullptr;
}

uint32_t CEmailProcessor::GetRequiredEmailFlags() const
{
    uint32_t flags = 0;
    for (const auto& process : processes)
        flags |= process->requiredMessageFlags;
    return flags;
}

void CEmailProcessor::CollectLocalAddresses(CLocalAddressTable* table)
{
    for (const auto& process : processes)
        if (process->IsEnabled())
            process->AddLocalAddresses(table);
}

int64_t CEmailProcessor::GetMemoryUsage(CStr& report)
{
    int64_t bytes = static_cast<int64_t>(sizeof(*this)) + 64;
    if (localDomains) {
        for (const auto& name : localDomains->Names())
            bytes += static_cast<int64_t>(name.size()) + 1;
        for (const auto& pattern : localDomains->Wildcards())
            bytes += static_cast<int64_t>(pattern.size()) + 1 + 8;
    }
    for (int32_t i = 0; i < adminAddresses.count; ++i)
        bytes += adminAddresses.items[i] ? static_cast<int64_t>(strlen(adminAddresses.items[i])) + 1 : 0;
    return bytes;
}
