// What an e-mail process asks of the processor it is registered with: the
// local domains, the primary domain, the administrators' addresses, the
// way into the Queue store for the messages a process makes, the batch
// of syncs that a process's copies may join and the hold of a message that
// may not go on yet.
#pragma once

#include "message/email.h"

#include <cstdint>
#include <memory>

class CEmailStore;
class CLocalDomains;
class CReleaseBatch;
class CSZList;

// The section of the process that held a message back (HoldBack), on the
// message while it waits in the processor's source store; empty (or
// absent) once the message is loaded again.
inline constexpr char kMetaHeldBy[] = "heldby";

class CEmailProcessOwner {
public:
    virtual ~CEmailProcessOwner() = default;
    virtual CLocalDomains* GetLocalDomains() = 0;
    virtual const char* GetPrimaryDomain() = 0;
    virtual CSZList* GetAdminAddresses() = 0;
    // Places email (held in store; it stays the caller's) into the Queue
    // store: moved there, or with copy a copy added under a new id. 1 when
    // stored; 0 here, where there is no queue.
    virtual int Submit(CEmailStore* store, CEmail& email, bool copy) { return 0; }
    // Takes email (held in store), runs the processes that run on submitted
    // mail over it and places what they pass on into the Queue store as
    // Submit does. 1 when stored; 0 when a process consumed it, and here.
    virtual int SubmitAfterProcesses(CEmailStore* store, std::unique_ptr<CEmail> email, bool copy) { return 0; }
    // How many messages wait for the processor's next loads (its source
    // store's count); 0 here, and when none is known.
    virtual int32_t WaitingEmails() { return 0; }
    // The batch whose flush puts new files in place and syncs them before
    // the message now being processed leaves the work store
    // (CReleaseBatch), for a process's copies of that message; null, here
    // and whenever a later process may still take the message out of the
    // flow (CEmailProcess::MayTakeMessage), when the caller stores and
    // syncs on its own.
    virtual CReleaseBatch* ReleaseBatch() { return nullptr; }
    // Called by a process from its ProcessEmail about the message it was
    // given, which it then gives back: the message may not go on now,
    // because what the process must make of it could not be made. The
    // processor puts the message back into its source store, marked with
    // kMetaHeldBy, so that this process runs on it again and the processes
    // that ran before it do not; the process's ReadyForEmail says when it
    // is loaded again. Nothing here (the message goes on).
    virtual void HoldBack() {}
};
