// The record a spam test is handed for its findings: set once the test
// reported anything, whether or not the verdict changed.
#pragma once

#include <cstdint>

struct SpamHitRecord {
    int32_t hit = 0;  // 1 once CSpamContext::AddHit or AddHitValue was called with it
};
