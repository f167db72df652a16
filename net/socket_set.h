// The sockets one network pass waits on, with the select interface the
// callers know (a read, a write and an error set, listed anew each pass)
// over one epoll instance: interest is registered with the kernel once and
// changed only when it changes, so a pass costs what is ready, not what is
// listed. Read interest that is no longer wanted stays registered until it
// shows an event (then it is given up): a connection that stops reading
// while it answers, and reads again before its peer says more, costs the
// kernel nothing. Besides the per-pass listing, a handle may be watched: its
// interest stands across Clear until changed (the multiplexers watch their
// connections this way and visit only the ready ones). A wake event lets
// another thread end a wait at once.
//
// Used by one thread; only the wake event's Signal and ForgetHandle may be
// called from others. Handles are forgotten when a CSocket adopts or closes
// them, so a handle number used again is registered afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CWakeEvent;

class CSocketSet {
public:
    static constexpr int32_t kMaxSetHandles = 8192;

    CSocketSet();
    CSocketSet(const CSocketSet&) = delete;
    CSocketSet& operator=(const CSocketSet&) = delete;
    virtual ~CSocketSet();

    // Empties the per-pass listing; watched handles stay.
    void Clear();
    // Lists the handle for reading (and errors), and unless readOnly for
    // writing too. -1 for the handle -1, else the highest handle plus one.
    // At most kMaxSetHandles handles are listed per pass.
    int AddRead(int handle, int readOnly);
    // Lists the handle for writing (and errors); results as AddRead.
    int AddWrite(int handle);
    // Standing interest in the handle until changed; both 0 ends it.
    void Watch(int handle, int read, int write);
    // One wait over the listed and watched handles and the wake event: how
    // many are ready (a wake counts as one), 0 on time-out, -1 on failure
    // (WSAGetLastError then holds the code), also at once when nothing is
    // listed or watched and no wake event was made.
    int Select(int32_t milliseconds);
    // 0 at once when there is nothing to wait on; else one Select, and 1
    // when a handle is readable or writable and not in the error set, or the
    // wait was woken.
    int Wait(int32_t milliseconds);
    // Whether a wait begun now would end at once: a handle registered with
    // the kernel is ready or the wake event was signalled. Takes nothing
    // and changes nothing, so that other work can tell that the network has
    // something for it; a handle whose read interest lapsed may still count.
    bool HasReady() const;

    // What the last Select found for a handle listed or watched for it;
    // always 0 for the handle -1 and for a handle forgotten since.
    int IsReadable(int handle) const;
    int IsWritable(int handle) const;
    int HasError(int handle) const;
    int IsReady(int handle) const { return IsReadable(handle) || IsWritable(handle); }
    // The handles the last Select found ready, in no particular order.
    const std::vector<int>& ReadyHandles() const { return ready; }
    // Whether the last Select was ended by the wake event.
    int WasWoken() const { return woken; }
    // The set's wake event, made on first use; a Signal from any thread
    // ends the current or the next wait.
    std::shared_ptr<CWakeEvent> WakeEvent();

    // Handles listed this pass, and the highest listed ever plus one.
    int32_t Count() const { return static_cast<int32_t>(listed.size()); }
    int HighestPlusOne() const { return highest + 1; }
    // Tells sets apart for the lifetime of the process: a multiplexer
    // handed another set than the one it watches in watches anew.
    uint64_t Serial() const { return serial; }
    // How often the kernel's interest in a handle was set, changed or
    // ended: a handle whose interest stands costs nothing more per pass.
    uint64_t InterestChanges() const { return interestChanges; }

    // A handle is being closed or newly adopted: every set treats its
    // number as a new handle from now on. Safe from any thread.
    static void ForgetHandle(int handle);

private:
    enum : uint8_t { kRead = 1, kWrite = 2 };

    // One per handle number up to the highest seen, so kept small (20
    // bytes). Passes and waits are counted from 1; 0 never matches.
    struct Slot {
        uint32_t listedPass = 0;  // pass in which listedSets holds
        uint32_t readyWait = 0;   // Select whose result events holds
        uint32_t epoch = 0;       // ForgetHandle's count when registered
        uint32_t events = 0;      // what that Select found
        uint8_t listedSets = 0;
        uint8_t watchedSets = 0;
        uint8_t registered = 0;   // interest the kernel holds
        uint8_t queued = 0;       // in changed, waiting for the next Select
    };

    // The slot of handle, made when new (the table grows in steps of an
    // eighth, not doubling).
    Slot& SlotOf(int handle);
    // The next pass or wait (counter, stamped in each slot's stamp); when
    // the count wraps, no slot keeps a stamp the new count could match.
    void Advance(uint32_t& counter, uint32_t Slot::*stamp);
    // The slot of a handle the last Select found ready, unless the handle
    // was forgotten since; else null.
    const Slot* Found(int handle) const;
    // Forgets the slot's registration, and what the last wait found for it,
    // when its handle was forgotten since.
    void Refresh(Slot& slot, int handle);
    uint8_t Wanted(const Slot& slot) const;
    // Brings the kernel's interest in handle to what is wanted now; unless
    // exact, read interest no longer wanted stays.
    void Register(int handle, Slot& slot, bool exact);
    int Add(int handle, uint8_t sets);
    bool Open();

    int epoll = -1;
    uint32_t pass = 1;
    uint32_t waits = 1;
    std::vector<Slot> slots;     // by handle
    std::vector<int> listed;     // listed this pass, in the order added
    std::vector<int> changed;    // watched handles whose interest changed
    std::vector<int> ready;
    int32_t watchedCount = 0;
    int woken = 0;
    int highest = -1;
    uint64_t interestChanges = 0;
    uint64_t serial;
    std::shared_ptr<CWakeEvent> wake;
};
