// One state of a state machine's table, and the command state of the
// line-based servers' command tables.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CState {
public:
    int32_t word = 0;        // for the owner's use
    int32_t id = 0;          // also the state's index in the machine's table
    int32_t next = -1;       // the state that normally follows; -1 = none
    int32_t errorNext = -1;  // entered on a failing handler or a time-out; -1 = none
    CStr name;               // copy of the name; null data when none was given

    CState() = default;
    CState(int32_t id, int32_t next, int32_t errorNext, const char* name);
    CState(int32_t word, int32_t id, int32_t next, int32_t errorNext, const char* name);
    CState(const CState&) = delete;
    CState& operator=(const CState&) = delete;
    virtual ~CState();
};

class CCommandState : public CState {
public:
    CStr usage;    // help text sent for HELP
    CStr reply;    // reply format sent when the command succeeds
    CStr keyword;  // the command word; also the state's name

    CCommandState() = default;
    // word = id
    CCommandState(int32_t id, int32_t next, int32_t errorNext, const char* keyword,
                  const char* reply, const char* usage);
    CCommandState(int32_t word, int32_t id, int32_t next, int32_t errorNext,
                  const char* keyword, const char* reply, const char* usage);
};
