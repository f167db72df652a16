// The sockets one network pass waits on: a read, a write and an error set,
// filled by the multiplexers and waited on once. Backed by poll(2), so the
// handle numbers are not bounded by FD_SETSIZE; each set still takes at most
// kMaxSetHandles handles, as the callers expect.
#pragma once

#include <cstdint>
#include <poll.h>
#include <vector>

class CSocketSet {
public:
    static constexpr int32_t kMaxSetHandles = 8192;

    CSocketSet();
    CSocketSet(const CSocketSet&) = delete;
    CSocketSet& operator=(const CSocketSet&) = delete;
    virtual ~CSocketSet();

    // Empties the three sets; the highest handle stays.
    void Clear();
    // Adds the handle to the read and error sets, and unless readOnly to the
    // write set. -1 for the handle -1, else the highest handle plus one.
    int AddRead(int handle, int readOnly);
    // Adds the handle to the write and error sets; results as AddRead.
    int AddWrite(int handle);
    // One wait over the three sets: the number of ready handles, 0 on
    // time-out, -1 on failure (WSAGetLastError then holds the code), also
    // at once when nothing is listed.
    int Select(int32_t milliseconds);
    // 0 at once when nothing is listed; else one Select, and 1 when some
    // listed handle is readable or writable and not in the error set.
    int Wait(int32_t milliseconds);

    // Membership after the last Select; always 0 for the handle -1.
    int IsReadable(int handle) const;
    int IsWritable(int handle) const;
    int HasError(int handle) const;
    int IsReady(int handle) const { return IsReadable(handle) || IsWritable(handle); }

    int32_t Count() const { return static_cast<int32_t>(entries.size()); }
    int HighestPlusOne() const { return highest + 1; }

private:
    enum : uint8_t { kRead = 1, kWrite = 2 };

    // The entry of a listed handle, or null.
    const pollfd* Find(int handle) const;
    int Add(int handle, uint8_t sets);

    std::vector<pollfd> entries;     // one per listed handle, in the order added
    std::vector<uint8_t> sets;       // kRead / kWrite of each entry
    std::vector<int32_t> slotOf;     // handle -> index into entries, -1 when not listed
    int32_t readCount = 0;
    int32_t writeCount = 0;
    int highest = -1;
};
