#include "net/socket_set.h"

#include "net/winsock_error.h"

#include <cerrno>

namespace {

constexpr short kReadableEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLERR;
constexpr short kErrorEvents = POLLERR | POLLNVAL;

}  // namespace

CSocketSet::CSocketSet()
{
    entries.reserve(256);
    sets.reserve(256);
}

CSocketSet::~CSocketSet() = default;

void CSocketSet::Clear()
{
    for (const pollfd& entry : entries)
        slotOf[entry.fd] = -1;
    entries.clear();
    sets.clear();
    readCount = writeCount = 0;
}

int CSocketSet::Add(int handle, uint8_t wanted)
{
    if (handle < 0)
        return -1;
    if (handle >= static_cast<int>(slotOf.size()))
        slotOf.resize(handle + 1, -1);
    int32_t slot = slotOf[handle];
    if (slot < 0) {
        // Every listed handle is in the error set, which is full at the limit.
        if (Count() >= kMaxSetHandles)
            return highest + 1;
        slot = Count();
        slotOf[handle] = slot;
        entries.push_back(pollfd{handle, 0, 0});
        sets.push_back(0);
        if (handle > highest)
            highest = handle;
    }
    uint8_t& held = sets[slot];
    if ((wanted & kRead) && !(held & kRead) && readCount < kMaxSetHandles) {
        held |= kRead;
        entries[slot].events |= POLLIN;
        ++readCount;
    }
    if ((wanted & kWrite) && !(held & kWrite) && writeCount < kMaxSetHandles) {
        held |= kWrite;
        entries[slot].events |= POLLOUT;
        ++writeCount;
    }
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

int CSocketSet::Select(int32_t milliseconds)
{
    // As with select, a wait on nothing is refused rather than slept through.
    if (entries.empty()) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    for (pollfd& entry : entries)
        entry.revents = 0;
    int ready;
    do {
        ready = poll(entries.data(), entries.size(), milliseconds < 0 ? 0 : milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        SetLastErrorFromErrno();
    return ready;
}

int CSocketSet::Wait(int32_t milliseconds)
{
    if (entries.empty())
        return 0;
    if (Select(milliseconds) <= 0)
        return 0;
    for (const pollfd& entry : entries) {
        if ((entry.revents & (POLLIN | POLLOUT | POLLHUP)) && !(entry.revents & kErrorEvents))
            return 1;
    }
    return 0;
}

const pollfd* CSocketSet::Find(int handle) const
{
    if (handle < 0 || handle >= static_cast<int>(slotOf.size()))
        return nullptr;
    int32_t slot = slotOf[handle];
    return slot < 0 ? nullptr : &entries[slot];
}

int CSocketSet::IsReadable(int handle) const
{
    const pollfd* entry = Find(handle);
    return entry && (entry->events & POLLIN) && (entry->revents & kReadableEvents) ? 1 : 0;
}

int CSocketSet::IsWritable(int handle) const
{
    const pollfd* entry = Find(handle);
    return entry && (entry->events & POLLOUT) && (entry->revents & kWritableEvents) ? 1 : 0;
}

int CSocketSet::HasError(int handle) const
{
    const pollfd* entry = Find(handle);
    return entry && (entry->revents & kErrorEvents) ? 1 : 0;
}
