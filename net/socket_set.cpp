/*
 * Waits on many sockets through one epoll instance behind calls modelled on select. Handles are
 * listed for one pass, by Clear and then AddRead or AddWrite, or watched until Watch changes them.
 * Select brings the kernel's interest in line with both, waits, and stamps the slots that showed
 * events; IsReadable, IsWritable and HasError read those stamps. Interest stays registered between
 * passes, so an unchanged handle needs no epoll_ctl call. Slots are indexed by handle number, and
 * the epoch counted up by ForgetHandle tells a reused number from the socket it named before.
 */
#include "net/socket_set.h"

#include "net/net_result.h"
#include "net/wake_event.h"
#include "net/winsock_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Hang-up and error count as readable, so that the next receive finds out what happened.
constexpr uint32_t kReadableEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWritableEvents = EPOLLOUT | EPOLLERR;
// EPOLLHUP and EPOLLERR are reported by epoll without being asked for, so the interest leaves them
// out.
constexpr uint32_t kReadInterest = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kWriteInterest = EPOLLOUT;
constexpr int kEventBatch = 1024;
constexpr size_t kSlotStep = 256;

// How often each handle number was forgotten, in chunks made on first use
// and kept for the process's life, so that readers need no lock.
constexpr int kChunkBits = 12;
constexpr int kChunkSize = 1 << kChunkBits;
// 16384 chunks of 4096 entries cover the handles 0 to 67108863.
constexpr int kChunks = 1 << 14;
// Process-wide: descriptors are the process's; each entry is atomic.
std::atomic<std::atomic<uint32_t>*> epochChunks[kChunks];

std::atomic<uint32_t>* EpochChunk(int handle, bool make)
{
    // Handle 5000 lies in chunk 1, at entry 5000 - 4096 = 904.
    int index = handle >> kChunkBits;
    if (handle < 0 || index >= kChunks)
        return nullptr;
    std::atomic<uint32_t>* chunk = epochChunks[index].load(std::memory_order_acquire);
    if (chunk || !make)
        return chunk;
    auto* made = new std::atomic<uint32_t>[kChunkSize]();
    // Two threads may make the same chunk at once. The one that loses deletes its own and uses the
    // other's, which the failed exchange has loaded into chunk.
    if (epochChunks[index].compare_exchange_strong(chunk, made, std::memory_order_acq_rel))
        return made;
    delete[] made;
    return chunk;
}

// A number that was never forgotten has epoch 0, whether its chunk exists or not; asking does not
// make one.
uint32_t EpochOf(int handle)
{
    std::atomic<uint32_t>* chunk = EpochChunk(handle, false);
    return chunk ? chunk[handle & (kChunkSize - 1)].load(std::memory_order_acquire) : 0;
}

// Process-wide: socket set serials are unique in the process; atomic.
std::atomic<uint64_t> nextSerial{1};

}  // namespace

// Raises a counter instead of visiting the socket sets, so it needs no lock and no list of them.
// Each set notices the difference when it next looks at the slot.
void CSocketSet::ForgetHandle(int handle)
{
    if (std::atomic<uint32_t>* chunk = EpochChunk(handle, true))
        chunk[handle & (kChunkSize - 1)].fetch_add(1, std::memory_order_acq_rel);
}

CSocketSet::CSocketSet() : serial(nextSerial.fetch_add(1))
{
    listed.reserve(256);
}

CSocketSet::~CSocketSet()
{
    if (epoll >= 0)
        close(epoll);
}

// Runs at the first Select, so a set that never waits takes no descriptor. A wake event that
// exists by then is registered here, a later one in WakeEvent.
bool CSocketSet::Open()
{
    if (epoll >= 0)
        return true;
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (wake) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake->Handle();
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake->Handle(), &event);
    }
    return true;
}

std::shared_ptr<CWakeEvent> CSocketSet::WakeEvent()
{
    if (!wake) {
        wake = std::make_shared<CWakeEvent>();
        if (epoll >= 0 && wake->Handle() >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = wake->Handle();
            epoll_ctl(epoll, EPOLL_CTL_ADD, wake->Handle(), &event);
        }
    }
    return wake;
}

// A stamp equal to the counter means "in the current pass" or "in the current wait", so raising
// the counter unmarks all slots without touching them. Only when it wraps from 4294967295 to 0 are
// the stamps wiped; it then restarts at 1, because 0 stands for a slot not stamped.
void CSocketSet::Advance(uint32_t& counter, uint32_t Slot::*stamp)
{
    if (++counter != 0)
        return;
    for (Slot& slot : slots)
        slot.*stamp = 0;
    counter = 1;
}

// Drops the pass's list and the last wait's results. Watches and the kernel's registrations stay.
void CSocketSet::Clear()
{
    Advance(pass, &Slot::listedPass);
    Advance(waits, &Slot::readyWait);
    listed.clear();
    ready.clear();
    woken = 0;
}

CSocketSet::Slot& CSocketSet::SlotOf(int handle)
{
    if (handle >= static_cast<int>(slots.size())) {
        size_t size = static_cast<size_t>(handle) + 1;
        // Handle 1000 needs 1001 slots and reserves room for 1257, as 256 is more than 1001 / 8.
        // Growing moves the slots, so a reference from SlotOf must not be kept across a call for
        // another handle.
        if (size > slots.capacity())
            slots.reserve(size + std::max<size_t>(kSlotStep, size / 8));
        slots.resize(size);
    }
    Slot& slot = slots[handle];
    Refresh(slot, handle);
    return slot;
}

const CSocketSet::Slot* CSocketSet::Found(int handle) const
{
    if (handle < 0 || handle >= static_cast<int>(slots.size()))
        return nullptr;
    const Slot& slot = slots[handle];
    // A handle closed since the wait is another socket now, or none.
    if (slot.readyWait != waits || slot.epoch != EpochOf(handle))
        return nullptr;
    return &slot;
}

void CSocketSet::Refresh(Slot& slot, int handle)
{
    uint32_t epoch = EpochOf(handle);
    if (slot.epoch == epoch)
        return;
    // The number now names another socket: the kernel dropped the old one's
    // interest when it was closed, its watch ended with it, and what the
    // last wait found was the old one's.
    slot.epoch = epoch;
    // The queued mark is left alone, because the handle may still stand in changed.
    slot.registered = 0;
    slot.readyWait = 0;
    if (slot.watchedSets) {
        slot.watchedSets = 0;
        --watchedCount;
    }
}

uint8_t CSocketSet::Wanted(const Slot& slot) const
{
    // Listed sets count only with this pass's stamp, so those of an earlier pass need no clearing.
    return (slot.listedPass == pass ? slot.listedSets : 0) | slot.watchedSets;
}

int CSocketSet::Add(int handle, uint8_t sets)
{
    if (handle < 0)
        return kNetFailed;
    Slot& slot = SlotOf(handle);
    if (slot.listedPass != pass) {
        // Tested only for a handle new to the pass; one already listed can still gain the other
        // direction in a full set.
        if (Count() >= kMaxSetHandles)
            return highest + 1;
        slot.listedPass = pass;
        slot.listedSets = 0;
        listed.push_back(handle);
        if (handle > highest)
            highest = handle;
    }
    slot.listedSets |= sets;
    return highest + 1;
}

int CSocketSet::AddRead(int handle, int readOnly)
{
    return Add(handle, readOnly ? kRead : kRead | kWrite);
}

int CSocketSet::AddWrite(int handle)
{
    return Add(handle, kWrite);
}

void CSocketSet::Watch(int handle, int read, int write)
{
    if (handle < 0)
        return;
    Slot& slot = SlotOf(handle);
    uint8_t sets = (read ? kRead : 0) | (write ? kWrite : 0);
    // SlotOf has already ended the watch of a closed socket, so a new socket under the same number
    // does not pass for unchanged.
    if (sets == slot.watchedSets)
        return;
    // Counts handles, not directions: it moves only between no direction and some.
    if (!slot.watchedSets)
        ++watchedCount;
    else if (!sets)
        --watchedCount;
    slot.watchedSets = sets;
    if (handle > highest)
        highest = handle;
    // Queued once however often the watch changes before the next Select, which then registers the
    // last state.
    if (!slot.queued) {
        slot.queued = 1;
        changed.push_back(handle);
    }
}

void CSocketSet::Register(int handle, Slot& slot, bool exact)
{
    Refresh(slot, handle);
    uint8_t wanted = Wanted(slot);
    // Read interest no longer wanted is kept until it shows an event: a
    // connection that stops reading while it answers mostly reads again
    // before its peer says more, and then nothing changed in between.
    uint8_t target = exact ? wanted : wanted | (slot.registered & kRead);
    // A handle registered for both directions and now wanted for writing only keeps both and needs
    // no call; with exact set, reading is taken out.
    if (target == slot.registered)
        return;
    epoll_event event{};
    event.events = (target & kRead ? kReadInterest : 0u) | (target & kWrite ? kWriteInterest : 0u);
    event.data.fd = handle;
    ++interestChanges;
    int rc;
    if (!target) {
        rc = epoll_ctl(epoll, EPOLL_CTL_DEL, handle, nullptr);
        if (rc != 0 && errno == ENOENT)
            rc = 0;
    } else if (!slot.registered) {
        rc = epoll_ctl(epoll, EPOLL_CTL_ADD, handle, &event);
        // The slot and the kernel can disagree on what is registered, so a refused add is tried as
        // a change, and below a refused change as an add.
        if (rc != 0 && errno == EEXIST)
            rc = epoll_ctl(epoll, EPOLL_CTL_MOD, handle, &event);
    } else {
        rc = epoll_ctl(epoll, EPOLL_CTL_MOD, handle, &event);
        if (rc != 0 && errno == ENOENT)
            rc = epoll_ctl(epoll, EPOLL_CTL_ADD, handle, &event);
    }
    if (rc == 0) {
        slot.registered = target;
        return;
    }
    // A handle that cannot be waited on (closed, or no socket) shows as an
    // error at once, as poll reports an invalid handle.
    slot.registered = 0;
    if (wanted) {
        slot.events = EPOLLERR;
        slot.readyWait = waits;
        ready.push_back(handle);
    }
}

int CSocketSet::Select(int32_t milliseconds)
{
    // As with select, a wait on nothing is refused rather than slept through.
    if (listed.empty() && watchedCount == 0 && !wake) {
        WSASetLastError(WSAEINVAL);
        return kNetFailed;
    }
    if (!Open())
        return kNetFailed;
    Advance(waits, &Slot::readyWait);
    ready.clear();
    woken = 0;
    for (int handle : listed)
        Register(handle, slots[handle], false);
    // Watched handles come up only after a change, so steady ones cost nothing per wait.
    for (int handle : changed) {
        slots[handle].queued = 0;
        Register(handle, slots[handle], false);
    }
    changed.clear();

    epoll_event events[kEventBatch];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    // A handle that could not be registered is ready already, so the kernel is only polled. A
    // negative time polls as well, where epoll_wait itself would wait without end.
    int32_t timeout = ready.empty() && milliseconds > 0 ? milliseconds : 0;
    for (;;) {
        int count = epoll_wait(epoll, events, kEventBatch, timeout);
        // A signal counts as a round without events, and the wait goes on with the time left.
        if (count < 0 && errno == EINTR)
            count = 0;
        else if (count < 0) {
            SetLastErrorFromErrno();
            return kNetFailed;
        }
        for (int i = 0; i < count; ++i) {
            int handle = events[i].data.fd;
            if (wake && handle == wake->Handle()) {
                // Interest is level-triggered: an event left undrained would end the next wait
                // too.
                wake->Drain();
                woken = 1;
                continue;
            }
            Slot& slot = slots[handle];
            // The number was forgotten after it was registered, so the event may be the old
            // socket's. It is not reported, and what the pass still wants is registered afresh.
            if (slot.epoch != EpochOf(handle)) {
                Register(handle, slot, true);
                continue;
            }
            // Interest kept from an earlier pass, or no longer wanted, is
            // given up once it shows an event.
            uint8_t wanted = Wanted(slot);
            if (slot.registered & ~wanted)
                Register(handle, slot, true);
            uint32_t relevant = EPOLLERR | EPOLLHUP | (wanted & kRead ? kReadableEvents : 0) |
                                (wanted & kWrite ? kWritableEvents : 0);
            if (!wanted || !(events[i].events & relevant))
                continue;
            slot.events = events[i].events;
            slot.readyWait = waits;
            ready.push_back(handle);
        }
        if (!ready.empty() || woken || timeout == 0)
            break;
        // Events that were all discarded do not end the wait: if 300 of 1000 ms are gone, it goes
        // on for 700.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        timeout = static_cast<int32_t>(left.count());
    }
    // A wake adds one, so a result above 0 does not prove that a socket is ready.
    return static_cast<int>(ready.size()) + woken;
}

// Gives a plain yes or no: an empty set and a failed wait are both 0, where Select reports -1.
int CSocketSet::Wait(int32_t milliseconds)
{
    if (listed.empty() && watchedCount == 0 && !wake)
        return 0;
    if (Select(milliseconds) <= 0)
        return 0;
    if (woken)
        return 1;
    // Handles in error do not count, so a wait that found only those gives 0.
    for (int handle : ready) {
        if (IsReady(handle) && !HasError(handle))
            return 1;
    }
    return 0;
}

bool CSocketSet::HasReady() const
{
    if (epoll < 0)
        return false;
    // An epoll instance is readable while one of its handles has an event.
    pollfd instance{epoll, POLLIN, 0};
    // Polling takes no event and changes no stamp. It can say yes for an event Select would then
    // discard, such as one on read interest that was merely kept.
    return poll(&instance, 1, 0) > 0;
}

int CSocketSet::IsReadable(int handle) const
{
    const Slot* slot = Found(handle);
    // The wish is checked again, so a direction withdrawn by Watch since the wait no longer shows.
    return slot && (Wanted(*slot) & kRead) &&
                   (slot->events & kReadableEvents)
               ? 1
               : 0;
}

int CSocketSet::IsWritable(int handle) const
{
    const Slot* slot = Found(handle);
    return slot && (Wanted(*slot) & kWrite) &&
                   (slot->events & kWritableEvents)
               ? 1
               : 0;
}

int CSocketSet::HasError(int handle) const
{
    const Slot* slot = Found(handle);
    // Holds whichever direction was asked for, since epoll reports errors for both.
    return slot && (slot->events & EPOLLERR) ? 1 : 0;
}
