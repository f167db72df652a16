// One shard of a lookup pool: the entries of the names that hash to it, in a
// table and in one chain in order of insertion, and the worker thread that
// walks the chain and answers the pending entries one by one.
#pragma once

#include "foundation/text/binstr.h"
#include "platform/thread.h"
#include "net/lookup_entry.h"
#include "net/lookup_index.h"
#include "net/lookup_name.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

class CLookupPool;

// Results of asking a shard.
enum : int {
    kLookupAnswered = 0,
    kLookupPending = -1,  // queued for the worker; ask again later
    kLookupFailed = -2,   // a cached failure, another kind's entry, or no name
};

class CLookupThread : public CThread {
public:
    // "Try again" outcomes of one entry before it is cached as a failure.
    static constexpr int kRetryLimit = 16;

    CLookupThread(CLookupPool& owner, const char* threadName);
    // Stops the worker before the entries go.
    ~CLookupThread() override;

    // Looks name up (without case). A name not in the shard is added as
    // pending with kind; a pending one stays pending; an answered one whose
    // expiry has passed is queued again. All three give kLookupPending. An
    // answered, valid entry is copied to answer (which may be null) and gives
    // kLookupAnswered, whatever its result code or kind. An empty name gives
    // kLookupFailed.
    int Ask(int kind, std::string_view name, CLookupEntry* answer);
    // The resolver's form of Ask: kLookupAnswered with the value in text when
    // the entry holds an answer of this kind; kLookupFailed for a cached
    // failure or an entry of another kind; kLookupPending as Ask.
    int Lookup(int kind, std::string_view name, CStr& text);
    // Lookup for a name whose key and hash are already worked out (the
    // shard's lookup path copies and hashes nothing then); with expiry, the
    // answer's expiry goes there too (0: none).
    int Lookup(int kind, const CLookupName& name, CStr& text, time_t* expiry = nullptr);
    // The host lookup's form of Ask: kLookupAnswered with the entry's result
    // code and address alone (whatever its kind); kLookupPending or
    // kLookupFailed as Ask. Nothing else is copied under the lock.
    int LookupAddress(int kind, std::string_view name, int* result, uint32_t* address);
    int LookupAddress(int kind, const CLookupName& name, int* result, uint32_t* address);

    // One pass of the worker: answers up to the pool's answers per step
    // (AnswerNext), ending early when no name is left to answer. Always 1
    // (runs until stopped).
    int Step() override;

    // Runs change on the answered entry of name under the shard's lock, so
    // that no lookup or worker sees it half changed. 0 when name has no
    // answered entry (change is not run), else 1.
    int ChangeAnswered(std::string_view name, const std::function<void(CLookupEntry&)>& change);

    // Asks the worker to stop and wakes it from an idle wait.
    void RequestStopNow();

    int GetPendingCount();
    int GetEntryCount();
    // Bytes held: the shard, its table and every entry with its texts.
    size_t GetMemorySize();

private:
    using Chain = std::list<CLookupEntry>;

    // Ask's work, under the lock, for a name (its key made before the lock
    // is taken; empty for an empty name): *entry points at the answered,
    // valid entry when the result is kLookupAnswered.
    int FindAnswered(int kind, const CLookupName& name, const CLookupEntry** entry);
    void Requeue(CLookupEntry& entry);
    void MarkAnswered(CLookupEntry& entry, int timeToLive);
    // Records outcome on entry: true when the entry is now answered, false
    // when its name is to be tried again.
    bool Record(CLookupEntry& entry, CLookupOutcome& outcome);
    // Walks past answered entries (purging those long expired) to the
    // first pending ones (up to the pool's batch size), answers them through
    // the pool outside the lock, records the outcomes and rests the pool's
    // answer pause: the number of names taken. Recorded answers signal the
    // pool's answer wake-up. Without a pending entry 0;
    // with idleWait it first waits, without limit, until a name is queued
    // or a stop is requested, and answers a name so queued at once; after a
    // walk that found only entries already tried it waits 100 ms.
    int AnswerNext(bool idleWait);
    // The first pending entry from the cursor on, purging as it walks (a
    // purged entry at the cursor moves the cursor past it); chain.end()
    // when the walk ran off the end. Under the lock.
    Chain::iterator WalkToPending();

    CLookupPool& owner;
    std::mutex lock;  // guards everything below
    std::condition_variable_any queued;  // a name became pending
    Chain chain;
    CLookupIndex table;  // the entries of chain by name
    Chain::iterator cursor;  // where the next walk goes on; chain.end() = the head
    int pending = 0;
};
