// An intrusive doubly linked list of jobs: the links live in the jobs
// (CLinked), the list holds head and tail. A job is in at most one list at a
// time; the list that holds a job owns it (Clear deletes them).
#pragma once

#include "net/job_link.h"

template <class TJob>
class CLinkedList {
public:
    TJob* head = nullptr;
    TJob* tail = nullptr;

    CLinkedList() = default;
    CLinkedList(const CLinkedList&) = delete;
    CLinkedList& operator=(const CLinkedList&) = delete;
    ~CLinkedList() { Clear(); }

    // Links job before the head. Nothing when job is null, already the head
    // or tail of this list, or held by another list.
    void AddHead(TJob* job)
    {
        if (!Placeable(job))
            return;
        Link(job, nullptr, head);
    }
    // Links job right behind the head (AddHead on an empty list).
    void InsertAfterHead(TJob* job)
    {
        if (!Placeable(job))
            return;
        if (!head)
            Link(job, nullptr, nullptr);
        else
            Link(job, head, head->next);
    }
    // Links job after the tail.
    void Append(TJob* job)
    {
        if (!Placeable(job))
            return;
        Link(job, tail, nullptr);
    }
    // Unlinks job; 1 when it was in this list, 0 otherwise (null included):
    // a job of another list is never touched.
    int Remove(TJob* job)
    {
        if (!job || job->holder != this)
            return 0;
        if (head == job)
            head = job->next;
        if (tail == job)
            tail = job->previous;
        if (job->previous)
            job->previous->next = job->next;
        if (job->next)
            job->next->previous = job->previous;
        job->next = job->previous = nullptr;
        job->holder = nullptr;
        return 1;
    }
    // Whether job is in this list, walking from the tail when fromTail is set.
    bool Contains(const TJob* job, bool fromTail = false) const
    {
        for (TJob* at = fromTail ? tail : head; at; at = fromTail ? at->previous : at->next)
            if (at == job)
                return true;
        return false;
    }
    int32_t Count() const
    {
        int32_t count = 0;
        for (TJob* at = head; at; at = at->next)
            ++count;
        return count;
    }
    // Deletes every job; head and tail become null.
    void Clear()
    {
        while (head) {
            TJob* job = head;
            Remove(job);
            delete job;
        }
    }

private:
    bool Placeable(TJob* job) const
    {
        return job && job != head && job != tail && !job->holder;
    }
    void Link(TJob* job, TJob* before, TJob* after)
    {
        job->previous = before;
        job->next = after;
        job->holder = this;
        if (before)
            before->next = job;
        else
            head = job;
        if (after)
            after->previous = job;
        else
            tail = job;
    }
};
