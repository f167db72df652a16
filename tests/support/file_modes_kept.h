// Makes file modes count for the calling thread while the object lives, even
// when the tests run as root: the capabilities that pass over them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave the thread's effective set
// and come back when it goes. Threads started meanwhile keep the lower set.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class ScopedFileModesKept {
public:
    ScopedFileModesKept()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~ScopedFileModesKept()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (lowered_)
            syscall(SYS_capset, &header, saved);
    }
    ScopedFileModesKept(const ScopedFileModesKept&) = delete;
    ScopedFileModesKept& operator=(const ScopedFileModesKept&) = delete;

    // Whether file modes now hold for this thread (false only when the
    // capabilities could not be lowered).
    bool Holds() const { return lowered_ || geteuid() != 0; }

private:
    __user_cap_data_struct saved[2]{};
    bool lowered_ = false;
};
