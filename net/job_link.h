// The list link that every job carries as a second base: its neighbours in
// the one job list that holds it, and which list that is.
#pragma once

template <class TJob>
class CLinked {
public:
    TJob* next = nullptr;
    TJob* previous = nullptr;
    const void* holder = nullptr;  // the list the job is in; null when in none

    CLinked() = default;
    CLinked(const CLinked&) = delete;
    CLinked& operator=(const CLinked&) = delete;
    virtual ~CLinked() = default;
};
