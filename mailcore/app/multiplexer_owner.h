// What a mail component or process implements when it has connections for
// the main loop's network pass to poll; named as its MultiplexerOwner role.
#pragma once

#include <vector>

class CLoopWaiter;
class CMultiplexer;

class CMultiplexerOwner {
public:
    virtual ~CMultiplexerOwner() = default;
    // The component's multiplexers (not owned by the caller); none may be
    // null.
    virtual std::vector<CMultiplexer*> Multiplexers() = 0;
    // What brings work to the multiplexers through a handle (host/
    // loop_waiter.h), waited on while they are polled; it stays the
    // owner's. Null for none.
    virtual CLoopWaiter* LoopWaiter() { return nullptr; }
};
