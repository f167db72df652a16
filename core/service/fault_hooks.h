// What the process's fault handler reaches in libraries it cannot name: the
// e-mail header database that must be let go before the process ends, and
// the mailbox folder being opened or saved, which the handler reports.
//
// The handler runs inside a signal handler on the faulting thread, so both
// are kept where it can read them without a lock or the heap.
#pragma once

// A store that holds the e-mail header database open.
class CFaultRelease {
public:
    virtual ~CFaultRelease() = default;
    // Finishes pending work and closes the database; with wait 0 it does not
    // wait for other users. Called once, from the fault handler, just before
    // the process ends.
    virtual void Release(int wait) = 0;
};

// Registers the process-wide header store (null: none); returns the one
// registered before.
CFaultRelease* SetFaultHeaderStore(CFaultRelease* store);
CFaultRelease* GetFaultHeaderStore();

// The folder of the mailbox being opened or saved, copied (cut at 1023
// bytes); null or empty when none is.
void SetAccessedMailboxFolder(const char* path);
// Copies the folder into out (size bytes, NUL-terminated) and returns its
// length, 0 when none is being accessed. Safe inside a signal handler.
int GetAccessedMailboxFolder(char* out, int size);
