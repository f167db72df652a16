#include "platform/adaptive_mutex.h"

CAdaptiveMutex::CAdaptiveMutex()
{
    // glibc's adaptive kind spins (bounded, with back-off) before it waits
    // on the futex; the attribute calls cannot fail for this kind.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CAdaptiveMutex::~CAdaptiveMutex()
{
    pthread_mutex_destroy(&mutex);
}
