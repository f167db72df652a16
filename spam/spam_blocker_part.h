// A part of the spam blocker that its configuration creates while the part's
// feature is on and deletes when it goes off (the URL downloader, the n-gram
// matchers, the pattern matcher, its retraining thread, the quarantine
// pages), each given the settings of every configuration run.
#pragma once

#include <cstdint>
#include <memory>

class CSpamBlocker;
class CSpamBlockerSettings;

class CSpamBlockerPart {
public:
    virtual ~CSpamBlockerPart() = default;
    // Takes up the settings of a configuration run; false when the part
    // cannot work with them (the blocker then runs without it).
    virtual bool Configure(const CSpamBlockerSettings& settings) = 0;
    // Estimated bytes held, for memory reports.
    virtual int64_t MemoryUse() const = 0;
};

// Makes a part for the blocker (which outlives it).
using SpamPartMaker = std::unique_ptr<CSpamBlockerPart> (*)(CSpamBlocker& blocker);
