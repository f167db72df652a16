// The e-mail processor's share of the processing loop: how often the
// processor is stepped beside the network pass, when the disk space is
// checked and when a busy loop rests on its network wait.
#pragma once

#include <cstdint>

class CEmailProcessor;
class CSocketSet;

class CProcessingSchedule {
public:
    static constexpr int32_t kStepsPerPass = 12;
    static constexpr int32_t kIdleEvery = 5;        // an idle processor is stepped every 5th pass
    static constexpr int32_t kDiskCheckEvery = 10000;
    static constexpr int32_t kRestEvery = 50;       // the loop rests on the 5th pass of every 50
    static constexpr int32_t kRestMs = 5;

    // The processor's steps of one pass: on every 5th pass, or at once when
    // the last pass moved it, its source watch saw a file arrive or a flush
    // of its release batch ended, steps an
    // enabled processor up to 12 times while each step moves it to another
    // state. With network, the loop's socket set, the steps end after the
    // first one at which the set has a handle ready: what a client sent
    // meanwhile is answered before the processor goes on, not after up to
    // 11 more steps. True when it moved, so that the network pass must not
    // wait.
    bool StepProcessor(CEmailProcessor* processor, const CSocketSet* network = nullptr);
    // True on the pass that must check the disk space (the 10,000th, then
    // every 10,000th).
    bool DiskCheckDue();
    // How long the pass's network wait may last although the processor
    // moved: kRestMs on the pass that rests, else 0. The rest ends as soon
    // as a socket or a watched folder has work, so that a busy processor
    // leaves the processor to others without holding up the network.
    int32_t RestMs() const { return pass % kRestEvery == 5 ? kRestMs : 0; }
    // Ends the pass.
    void EndPass();

    int64_t Passes() const { return pass; }

private:
    int64_t pass = 0;
    int32_t diskCount = 0;
    bool moved = false;
};
