// The spam blocker's pattern-matching settings: the score thresholds, the
// n-gram matchers, the pattern matcher's training and its categories'
// actions.
#pragma once

#include <cstdint>

class CSpamSettingsReader;

// The pattern matcher's categories that have an action key.
inline constexpr int kSpamCategoryKeyCount = 18;

struct SpamPatternSettings {
    // Reads the keys; the pattern matcher's further keys only while it is
    // on, a matcher's threshold only while its choice is not off.
    void Read(const CSpamSettingsReader& read);

    // The category of the pattern matcher that the category key at index
    // sets ("Spam/Adult/Pornography" ...), 0 to kSpamCategoryKeyCount - 1.
    static const char* CategoryName(int index);

    // Thresholds, ordered mark <= block <= delete.
    int32_t markThreshold = 75;
    int32_t blockThreshold = 80;
    int32_t deleteThreshold = 95;

    // The n-gram matchers: the choice (0 off) and the threshold it gives.
    int32_t senderMatching = 0;
    int32_t senderMatchThreshold = 0;
    int32_t contentMatching = 0;
    int32_t contentMatchThreshold = 0;

    bool patternMatch = true;
    bool autoRetrainJunk = false;
    bool autoRetrainNonJunk = false;
    int32_t patternMatchWords = 45;
    // The spam root trains from documents of this age at most; 0: all.
    int64_t patternTrainingAgeSeconds = 0;
    int32_t categoryActions[kSpamCategoryKeyCount] = {};
};
