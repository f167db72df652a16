// What one run of the per-message spam check knows about its message: read
// at its start, then filled by the entry decisions, the tests and the
// verdict application. Nothing of it outlives the run.
#pragma once

#include "spam/spam_hit_records.h"

#include <cstdint>
#include <string>

struct SpamCheckState {
    bool trusted = true;       // the "trust" meta value is not "untrusted"
    bool nonSMTP = false;      // the "src" meta value names a source other than "smtp"
    int32_t direction = 0;     // the message's direction bits
    std::string logSubject;    // the subject as the log lines show it
    bool continueChecking = true;   // false once an early allow ended the checking
    bool allowedBySender = false;   // the allowed senders or the automatic whitelist allowed it
    bool allowedByContent = false;  // a check list's allow list allowed it
    bool vendor = false;            // From or envelope sender in the vendor's domain
    int32_t score = -1;             // the pattern matcher's score, -1 unclassified
    int32_t minimumWords = 5;       // words the pattern matcher needs
    bool store = false;             // the verdict keeps a copy in the quarantine
    bool spam = false;
    SpamHitRecords hits;            // the tests' findings, for the hit signature
};
