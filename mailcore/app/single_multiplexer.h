// The multiplexer-owner role of a component that is itself one multiplexer:
// that multiplexer, polled with the waiter that brings its work.
#pragma once

#include "mailcore/app/multiplexer_owner.h"

#include <vector>

class CSingleMultiplexer : public CMultiplexerOwner {
public:
    // Both stay the caller's and outlive the role; waiter may be null.
    CSingleMultiplexer(CMultiplexer& multiplexer, CLoopWaiter* waiter) : multiplexer(multiplexer), waiter(waiter) {}

    std::vector<CMultiplexer*> Multiplexers() override { return {&multiplexer}; }
    CLoopWaiter* LoopWaiter() override { return waiter; }

private:
    CMultiplexer& multiplexer;
    CLoopWaiter* waiter;
};
