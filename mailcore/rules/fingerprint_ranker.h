// N-gram language fingerprints and the ranking of a text against them by
// out-of-place distance, with the candidate threshold and limit this system
// uses (libexttextcat reads the fingerprint files and builds and compares the
// n-gram profiles; its own classifier fixes other limits).
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFingerprintRanker {
public:
    // Texts shorter than this many bytes are answered "SHORT".
    static constexpr int32_t kMinimumTextSize = 25;
    // How many n-grams of a text are ranked.
    static constexpr int32_t kMaxNgrams = 400;

    // A candidate lies within the threshold when its distance is at most the
    // best distance times (1 + thresholdPercent / 100); more than
    // maxCandidates such candidates answer "UNKNOWN".
    CFingerprintRanker(int32_t thresholdPercent, int32_t maxCandidates);
    CFingerprintRanker(const CFingerprintRanker&) = delete;
    CFingerprintRanker& operator=(const CFingerprintRanker&) = delete;
    ~CFingerprintRanker();

    // Reads the configuration file: one fingerprint file and its category
    // name per line, blank-separated, "#" starting a comment. A relative
    // fingerprint path is taken from the configuration file's folder. False
    // (with nothing loaded) when the file or any fingerprint cannot be read
    // or it names no fingerprint.
    bool Load(const char* configPath);
    int32_t CategoryCount() const { return static_cast<int32_t>(categories_.size()); }

    // The answer for the text: "SHORT" when it is too short, "UNKNOWN" when
    // too many candidates lie within the threshold, else each candidate's
    // category name in square brackets, best first ("[english][dutch]").
    // False with out empty when nothing is loaded or the text gives no
    // n-grams at all.
    bool Rank(const char* text, int32_t length, CStr& out) const;

private:
    struct Category {
        void* fingerprint = nullptr;  // owned; freed with fp_Done
        std::string name;
    };
    void Clear();

    int32_t thresholdPercent_;
    int32_t maxCandidates_;
    std::vector<Category> categories_;
};
