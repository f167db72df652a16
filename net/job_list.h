// The job scheduler: pending, active and history lists of jobs with a retry
// limit, a retry interval and a history switch. A job is in at most one of
// the three lists and the list that holds it owns it. Used by one thread
// (its client's); it takes no lock.
//
// Who fills the limits and calls Retry, Requeue and PurgeHistory is up to
// the job client that owns the list.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/time/clock_source.h"
#include "net/job.h"
#include "net/job_linked_list.h"

#include <cstdint>
#include <ctime>

// Result codes of the job list besides 0.
enum JobListResult : int {
    kJobListOk = 0,
    kJobNoRetryLeft = -2,  // Retry refused; the job stays where it was
};

// Where Add puts a job in the pending list.
enum JobPlace : int {
    kJobAtHead = 0,
    kJobAfterHead = 1,
    kJobAtTail = 2,
};

// The scheduler's interface, which the job lists implement.
template <class TJob>
class CJobScheduler {
public:
    virtual ~CJobScheduler() = default;
    virtual int Add(TJob* job, int where) = 0;
    virtual int Adopt(TJob*& job, int where) = 0;
    virtual TJob* TakeNext(time_t now) = 0;
    virtual int Finish(TJob*& job, bool deleteIt) = 0;
    virtual int ClearHistory() = 0;
};

template <class TJob>
class CJobList : public CJobScheduler<TJob> {
public:
    int32_t maxRetries = 0;     // 0: no limit of the list's own (see Retry)
    int32_t retryInterval = 0;  // seconds before a counted retry may run
    CLinkedList<TJob> pending;
    CLinkedList<TJob> active;
    int32_t keepHistory = 0;
    CLinkedList<TJob> history;
    ClockSource clock = SystemSeconds;  // "now" of Finish and Fail

    // Puts job into the pending list at where (kJobAtHead, kJobAfterHead,
    // kJobAtTail); the list owns it. A null job does nothing; all answer 0.
    int Add(TJob* job, int where) override
    {
        if (!job)
            return kJobListOk;
        if (where == kJobAtHead)
            pending.AddHead(job);
        else if (where == kJobAfterHead)
            pending.InsertAfterHead(job);
        else
            pending.Append(job);
        return kJobListOk;
    }
    // Add, then clears the caller's pointer.
    int Adopt(TJob*& job, int where) override
    {
        Add(job, where);
        job = nullptr;
        return kJobListOk;
    }
    // The next runnable pending job, moved to the end of the active list
    // with status 1; null when none. With a retry limit, jobs waiting for
    // a retry whose time lies after now are passed over; without one the
    // head is taken whatever its status.
    TJob* TakeNext(time_t now) override
    {
        TJob* job = pending.head;
        if (maxRetries != 0)
            while (job && job->status == kJobWaitingRetry && job->retryTime > now)
                job = job->next;
        if (job)
            Activate(job);
        return job;
    }
    // The job leaves the active list (a job of another list is left
    // alone). With history kept: modified := now,
    // status 3, into the history. Otherwise deleted (and the caller's
    // pointer cleared) when deleteIt, else only unlinked.
    int Finish(TJob*& job, bool deleteIt) override
    {
        if (!job || (job->holder && !active.Remove(job)))
            return kJobListOk;
        return Retire(job, kJobFinished, deleteIt);
    }
    // Deletes every history job.
    int ClearHistory() override
    {
        history.Clear();
        return kJobListOk;
    }
    // Appends job to the active list and clears the caller's pointer.
    int AddActive(TJob*& job)
    {
        if (job)
            active.Append(job);
        job = nullptr;
        return kJobListOk;
    }
    TJob* GetPendingHead() const { return pending.head; }
    // Moves job from the pending list to the end of the active list,
    // status 1.
    int Activate(TJob* job)
    {
        if (!job || !pending.Remove(job))
            return kJobListOk;
        job->status = kJobRunning;
        active.Append(job);
        return kJobListOk;
    }
    // The job leaves the pending or the active list. With history kept:
    // status 6, modified := now, into the history; otherwise as Finish.
    int Fail(TJob*& job, bool deleteIt)
    {
        if (!job || (job->holder && !pending.Remove(job) && !active.Remove(job)))
            return kJobListOk;
        return Retire(job, kJobFailed, deleteIt);
    }
    // Puts an active job back into the pending list in status 4; refused
    // with kJobNoRetryLeft (job untouched) when its count has reached both
    // the list's limit (or the list has none) and its own maximum. A job
    // whose retry time has passed is counted, gets now + the retry
    // interval as its retry time and goes to the head; one whose time
    // still lies ahead goes to the tail unchanged.
    int Retry(TJob* job, time_t now)
    {
        if (!job)
            return kJobListOk;
        if ((maxRetries == 0 || job->retryCount >= maxRetries) && job->retryCount >= job->maxRetries)
            return kJobNoRetryLeft;
        if (job->holder && !active.Remove(job))
            return kJobListOk;
        job->status = kJobWaitingRetry;
        if (now > job->retryTime) {
            job->retryCount++;
            job->retryTime = now + retryInterval;
            pending.AddHead(job);
        } else {
            pending.Append(job);
        }
        return kJobListOk;
    }
    // When the job's Reset allows it to run again: it leaves the active
    // list, or else the history, and goes to the head (atHead) or the tail
    // of the pending list.
    int Requeue(TJob* job, bool atHead)
    {
        if (!job || !job->Reset())
            return kJobListOk;
        if (!active.Remove(job))
            history.Remove(job);
        if (job->holder)
            return kJobListOk;
        if (atHead)
            pending.AddHead(job);
        else
            pending.Append(job);
        return kJobListOk;
    }
    // Deletes every history job modified before limit.
    int PurgeHistory(time_t limit)
    {
        TJob* job = history.head;
        while (job) {
            TJob* next = job->next;
            if (job->modified < limit) {
                history.Remove(job);
                delete job;
            }
            job = next;
        }
        return kJobListOk;
    }
    // Deletes every pending job.
    int ClearPending()
    {
        pending.Clear();
        return kJobListOk;
    }
    // Takes job out of the pending list and deletes it; nothing when it is
    // not pending.
    int Remove(TJob* job)
    {
        if (pending.Remove(job))
            delete job;
        return kJobListOk;
    }
    bool HasWork() const { return pending.head || active.head; }
    // The three lists as XML: <pending>, <active> and <history>, each with
    // its jobs' elements (operations included when withOps).
    void WriteXML(CStr* out, bool withOps) const
    {
        WriteListXML(out, "pending", pending, withOps);
        WriteListXML(out, "active", active, withOps);
        WriteListXML(out, "history", history, withOps);
    }

private:
    int Retire(TJob*& job, int32_t status, bool deleteIt)
    {
        if (keepHistory) {
            job->modified = clock();
            job->status = status;
            history.Append(job);
            return kJobListOk;
        }
        if (deleteIt) {
            delete job;
            job = nullptr;
        }
        return kJobListOk;
    }
    static void WriteListXML(CStr* out, const char* name, const CLinkedList<TJob>& list,
                             bool withOps)
    {
        if (!out)
            return;
        out->AppendFormat("<%s>", name);
        for (TJob* job = list.head; job; job = job->next)
            job->WriteXML(out, withOps);
        out->AppendFormat("</%s>", name);
    }
};
