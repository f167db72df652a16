/*
 * Caches looked-up names and lets one worker thread fill in the answers. Callers come through Ask,
 * Lookup or LookupAddress into FindAnswered, which returns a finished entry or leaves a pending
 * one for the worker. The worker's Step calls AnswerNext, which collects pending entries with
 * WalkToPending, gets their answers from the pool without the lock and stores them through Record.
 * The lock guards chain, table, cursor and the pending count, which is kept in step with the
 * unanswered entries.
 */
#include "net/lookup_thread.h"

#include "net/lookup_pool.h"
#include "platform/sleep_ms.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kLookupStackSize = 0x80000;
constexpr int32_t kIdleWaitMs = 100;

}  // namespace

// chain is declared before cursor, so chain.end() is already valid here; it makes the first walk
// start at the head.
CLookupThread::CLookupThread(CLookupPool& pool, const char* threadName)
    : CThread(threadName), owner(pool), cursor(chain.end())
{
    stackSize = kLookupStackSize;
}

CLookupThread::~CLookupThread()
{
    Stop();
}

int CLookupThread::Ask(int kind, std::string_view name, CLookupEntry* answer)
{
    const CLookupName key(name);
    std::lock_guard<std::mutex> hold(lock);
    const CLookupEntry* entry = nullptr;
    int rc = FindAnswered(kind, key, &entry);
    // The copy has to be made under the lock: once that is released, the worker may purge the
    // entry.
    if (rc == kLookupAnswered && answer)
        *answer = *entry;
    return rc;
}

int CLookupThread::Lookup(int kind, std::string_view name, CStr& text)
{
    return Lookup(kind, CLookupName(name), text);
}

int CLookupThread::Lookup(int kind, const CLookupName& name, CStr& text, time_t* expiry)
{
    // Only the value is copied out: a lookup is on every caller's path.
    std::lock_guard<std::mutex> hold(lock);
    const CLookupEntry* entry = nullptr;
    int rc = FindAnswered(kind, name, &entry);
    if (rc != kLookupAnswered)
        return rc;
    // FindAnswered reports cached failures and entries of another kind as answered too, so both
    // are sorted out here.
    if (entry->result != 0 || entry->kind != kind)
        return kLookupFailed;
    text.Set(static_cast<int32_t>(entry->value.size()), entry->value.data());
    if (expiry)
        *expiry = entry->expiry;
    return kLookupAnswered;
}

int CLookupThread::LookupAddress(int kind, std::string_view name, int* result, uint32_t* address)
{
    return LookupAddress(kind, CLookupName(name), result, address);
}

int CLookupThread::LookupAddress(int kind, const CLookupName& name, int* result, uint32_t* address)
{
    std::lock_guard<std::mutex> hold(lock);
    const CLookupEntry* entry = nullptr;
    int rc = FindAnswered(kind, name, &entry);
    if (rc == kLookupAnswered) {
        *result = entry->result;
        *address = entry->address;
    }
    return rc;
}

int CLookupThread::FindAnswered(int kind, const CLookupName& name, const CLookupEntry** entry)
{
    if (name.Key().empty())
        return kLookupFailed;
    CLookupEntry* found = table.Find(name);
    if (!found) {
        // A std::list never moves its elements, so the pointer given to table stays good until
        // WalkToPending erases the entry.
        CLookupEntry& added = chain.emplace_back();
        added.name = name.Key();
        added.hash = name.Hash();
        added.kind = kind;
        table.Add(&added);
        ++pending;
        queued.notify_one();
        return kLookupPending;
    }
    CLookupEntry& current = *found;
    if (!current.answered)
        return kLookupPending;
    // An expiry equal to now still counts as valid, and 0 means no expiry. The entry is queued
    // again in place and keeps its position in chain.
    if (current.expiry != 0 && current.expiry < owner.Now()) {
        Requeue(current);
        queued.notify_one();
        return kLookupPending;
    }
    *entry = &current;
    return kLookupAnswered;
}

int CLookupThread::ChangeAnswered(std::string_view name, const std::function<void(CLookupEntry&)>& change)
{
    const CLookupName key(name);
    std::lock_guard<std::mutex> hold(lock);
    CLookupEntry* found = table.Find(key);
    if (!found || !found->answered)
        return 0;
    // change runs with the lock held, so it must not call back into this shard: one thread cannot
    // lock a std::mutex twice.
    change(*found);
    owner.NoteChange();
    return 1;
}

// The old result and address stay in the entry, but FindAnswered does not hand them out while
// answered is 0.
void CLookupThread::Requeue(CLookupEntry& entry)
{
    ++pending;
    entry.retries = 0;
    entry.answered = 0;
    entry.expiry = 0;
    entry.value.clear();
}

void CLookupThread::MarkAnswered(CLookupEntry& entry, int timeToLive)
{
    entry.retries = 0;
    entry.answered = 1;
    // The pool's minimum wins over a shorter time: 30 with a minimum of 60 expires at now + 60.
    entry.expiry = owner.Now() + std::max(timeToLive, owner.GetMinimumTimeToLive());
    --pending;
}

bool CLookupThread::Record(CLookupEntry& entry, CLookupOutcome& outcome)
{
    if (outcome.tryAgain) {
        // Sixteen "try again" outcomes leave the entry pending; the seventeenth finds retries at
        // 16 and stores result -1.
        if (entry.retries < kRetryLimit) {
            ++entry.retries;
            return false;
        }
        entry.result = -1;
    } else {
        entry.result = outcome.result;
    }
    entry.value = std::move(outcome.text);
    entry.address = outcome.address;
    MarkAnswered(entry, outcome.timeToLive);
    return true;
}

CLookupThread::Chain::iterator CLookupThread::WalkToPending()
{
    Chain::iterator current = cursor == chain.end() ? chain.begin() : cursor;
    const time_t now = owner.Now();
    while (current != chain.end() && current->answered && !IsStopRequested()) {
        Chain::iterator passed = current++;
        // With expiry 1000 and a purge delay of 600 the entry goes from 1601 on; until then a
        // lookup can still requeue it.
        if (passed->expiry != 0 && now > passed->expiry + owner.GetPurgeAfter()) {
            // The next walk goes on past the purged entry, never from it.
            if (passed == cursor)
                cursor = current;
            table.Remove(&*passed);
            chain.erase(passed);
        }
    }
    return current;
}

int CLookupThread::Step()
{
    const int limit = std::max(owner.GetAnswersPerStep(), 1);
    for (int answered = 0; answered < limit && !IsStopRequested();) {
        // Only the first call may wait idle. A batch counts whole, so the limit can be passed:
        // with a limit of 15 and batches of 10 the step ends at 20.
        int count = AnswerNext(answered == 0);
        if (count == 0)
            break;
        answered += count;
    }
    return 1;
}

int CLookupThread::AnswerNext(bool idleWait)
{
    std::unique_lock<std::mutex> hold(lock);
    // An idle worker sleeps until a name is queued or a stop is requested.
    if (pending == 0 && idleWait)
        queued.wait(hold, GetStopToken(), [this] { return pending > 0; });
    if (pending == 0 || IsStopRequested())
        return 0;
    // Only this worker removes entries, so the entries outlive the unlocked
    // answer.
    const size_t batch = static_cast<size_t>(std::max(owner.GetBatchSize(), 1));
    std::vector<Chain::iterator> entries;
    std::vector<CLookupQuestion> questions;
    for (Chain::iterator entry = WalkToPending(); entry != chain.end() && entries.size() < batch;
         entry = WalkToPending()) {
        cursor = std::next(entry);
        entries.push_back(entry);
        questions.push_back({entry->kind, entry->name});
        // Ending here keeps the walk from wrapping to the head, where it would collect the same
        // still pending entries twice.
        if (cursor == chain.end())
            break;
    }
    // A stop request can end WalkToPending on an answered entry, so whatever was collected is
    // dropped. Otherwise an empty batch means that the pending entries lie before the cursor, and
    // the next walk starts at the head.
    if (entries.empty() || IsStopRequested()) {
        cursor = chain.end();
        hold.unlock();
        if (idleWait)
            Wait(kIdleWaitMs);
        return 0;
    }
    hold.unlock();
    std::vector<CLookupOutcome> outcomes;
    if (batch == 1)
        outcomes.push_back(owner.Answer(*this, questions[0].kind, questions[0].name));
    else
        owner.AnswerBatch(*this, questions, outcomes);
    hold.lock();
    // Names left without an outcome (a stop request cut the batch short)
    // stay pending.
    const size_t answered = std::min(outcomes.size(), entries.size());
    bool recorded = false;
    // Record stands left of || so that it runs for each outcome even when recorded is already
    // true.
    for (size_t i = 0; i < answered; ++i)
        recorded = Record(*entries[i], outcomes[i]) || recorded;
    hold.unlock();
    // Only a recorded answer is news: a name to be tried again is not.
    if (recorded)
        owner.SignalAnswered();
    if (int pause = owner.GetAnswerPause(); pause > 0)
        SleepMs(pause);
    // At least 1 even without outcomes, since 0 would tell Step that no name is left.
    return static_cast<int>(std::max<size_t>(answered, 1));
}

void CLookupThread::RequestStopNow()
{
    // The request comes before the wake-up: a worker woken without it would find pending still 0
    // and sleep on.
    RequestStop();
    std::lock_guard<std::mutex> hold(lock);
    queued.notify_all();
}

int CLookupThread::GetPendingCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return pending;
}

int CLookupThread::GetEntryCount()
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(chain.size());
}

size_t CLookupThread::GetMemorySize()
{
    std::lock_guard<std::mutex> hold(lock);
    size_t bytes = sizeof *this + table.GetMemorySize();
    for (const CLookupEntry& entry : chain)
        bytes += sizeof entry + entry.name.size() + entry.value.size();
    return bytes;
}
