// Verifying one message with a DKIM verifier as a session does: Init, the
// message in blocks (whole, line by line or of random size), then Finish
// until it stops waiting; what came of it.
#pragma once

#include "smtp/dkim_result.h"
#include "smtp/dkim_verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

enum class Feeding { Whole, Lines, RandomBlocks };

struct DKIMOutcome {
    int code = 0;
    std::string domain;
    std::string details;
    int detailsCode = 0;
    int processWaits = 0;  // kDKIMWaiting answers from Process
    int finishWaits = 0;   // and from Finish
};

// pauseMs between Finish calls while they wait (0: none, for answers that
// need no time), at most rounds calls.
inline DKIMOutcome VerifyFed(CDKIMVerify& verifier, const std::string& message, Feeding feeding, int pauseMs = 0,
                             int rounds = 100)
{
    DKIMOutcome outcome;
    EXPECT_EQ(verifier.Init(), 0);
    std::minstd_rand random(7);
    for (size_t at = 0; at < message.size();) {
        size_t length = message.size() - at;
        if (feeding == Feeding::Lines) {
            const size_t end = message.find('\n', at);
            length = end == std::string::npos ? length : end + 1 - at;
        } else if (feeding == Feeding::RandomBlocks) {
            length = std::min<size_t>(length, 1 + random() % 97);
        }
        if (verifier.Process(static_cast<int32_t>(length), message.data() + at) == kDKIMWaiting)
            ++outcome.processWaits;
        at += length;
    }
    for (int round = 0; (outcome.code = verifier.Finish()) == kDKIMWaiting && round < rounds; ++round) {
        ++outcome.finishWaits;
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    outcome.domain = verifier.domain.data ? verifier.domain.data : "";
    CStr details;
    outcome.detailsCode = verifier.GetDetails(details);
    outcome.details = details.data ? details.data : "";
    return outcome;
}
