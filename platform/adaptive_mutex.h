// A mutex for short sections that many threads enter at once: a thread that
// finds it taken spins briefly before it sleeps, as the holder is likely to
// leave within the spin. Meets the standard Lockable requirements, so it
// works with std::lock_guard, std::unique_lock and
// std::condition_variable_any.
#pragma once

#include <pthread.h>

class CAdaptiveMutex {
public:
    CAdaptiveMutex();
    ~CAdaptiveMutex();
    CAdaptiveMutex(const CAdaptiveMutex&) = delete;
    CAdaptiveMutex& operator=(const CAdaptiveMutex&) = delete;

    // Takes the mutex, spinning a while and then sleeping while another
    // thread holds it. The mutex is not re-entrant.
    void lock() { pthread_mutex_lock(&mutex); }
    // True when the mutex was free and is now held by the caller.
    bool try_lock() { return pthread_mutex_trylock(&mutex) == 0; }
    // Releases the mutex held by the caller.
    void unlock() { pthread_mutex_unlock(&mutex); }

private:
    pthread_mutex_t mutex;
};
