/*
 * Loads the score thresholds, the two n-gram matchers and the pattern matcher's settings. Read
 * works in stages, because later steps depend on earlier ones: kPatternRows brings the thresholds
 * and the switches, the thresholds are then put in order, and the switches decide which further
 * keys are read. The category table serves both Read, which takes an action from each key, and
 * CategoryName, which gives the matching category.
 */
#include "spam/settings/spam_pattern_settings.h"

#include "spam/settings/spam_setting_row.h"

#include <algorithm>

namespace {

struct CategoryKey {
    CConfigKey key;
    const char* category;
};

// A row's position is also its index in categoryActions and for CategoryName, so key and category
// must move together. A row beyond kSpamCategoryKeyCount does not compile.
constexpr CategoryKey kCategoryKeys[kSpamCategoryKeyCount] = {
    {ConfigKey("spamblocker:patternmatchactionpornography"), "Spam/Adult/Pornography"},
    {ConfigKey("spamblocker:patternmatchactionasian"), "Spam/Non English"},
    {ConfigKey("spamblocker:patternmatchactionbeauty"), "Spam/Health And Beauty/Beauty"},
    {ConfigKey("spamblocker:patternmatchactioncompetitions"), "Spam/Gambling And Competition"},
    {ConfigKey("spamblocker:patternmatchactioncreditfinanceloans"), "Spam/Finance/Credit And Loans"},
    {ConfigKey("spamblocker:patternmatchactionfinancephishing"), "Spam/Finance/Phishing"},
    {ConfigKey("spamblocker:patternmatchactionfinancepumpndump"), "Spam/Finance/PumpNDump"},
    {ConfigKey("spamblocker:patternmatchactionfinancescams"), "Spam/Finance/Scams"},
    {ConfigKey("spamblocker:patternmatchactionfinanceworkfromhome"), "Spam/Finance/WorkFromHome"},
    {ConfigKey("spamblocker:patternmatchactionfreestuffoffers"), "Spam/Goods And Services/Software"},
    {ConfigKey("spamblocker:patternmatchactionmoneymaking"), "Spam/Finance"},
    {ConfigKey("spamblocker:patternmatchactionhealth"), "Spam/Health And Beauty/Medical Insurance"},
    {ConfigKey("spamblocker:patternmatchactionbusinessmarketing"), "Spam/Business And Marketing"},
    {ConfigKey("spamblocker:patternmatchactionsinglesdating"), "Spam/Adult/Dating"},
    {ConfigKey("spamblocker:patternmatchactionpharmacological"), "Spam/Health And Beauty/Pharmacy"},
    {ConfigKey("spamblocker:patternmatchactionrecruitment"), "Spam/Self Improvement"},
    {ConfigKey("spamblocker:patternmatchactionprivacy"), "Spam/Security And Privacy"},
    {ConfigKey("spamblocker:patternmatchactionsalessavings"), "Spam/Goods And Services"},
};

int64_t DaysAtLeastNone(int32_t days)
{
    // A negative count becomes 0, which stands for no age limit. The product is formed in 64 bits,
    // since 24856 days or more in seconds exceed an int32_t; 30 days give 2592000.
    return std::max(days, 0) * int64_t{86400};
}

using PatternRow = SpamSettingRow<SpamPatternSettings>;
using enum SpamSettingRead;

constexpr PatternRow kPatternRows[] = {
    {ConfigKey("spamblocker:spammarkthreshold"), kNumber, &SpamPatternSettings::markThreshold},
    {ConfigKey("spamblocker:patternmatchthreshold"), kNumber, &SpamPatternSettings::blockThreshold},
    {ConfigKey("spamblocker:spamdeletethreshold"), kNumber, &SpamPatternSettings::deleteThreshold},
    {ConfigKey("spamblocker:senderbayes"), kChoice, &SpamPatternSettings::senderMatching},
    {ConfigKey("spamblocker:contentbayes"), kChoice, &SpamPatternSettings::contentMatching},
    {ConfigKey("spamblocker:patternmatchenable"), kFlag, &SpamPatternSettings::patternMatch},
};

// Read in a second pass, since patternMatch itself comes from kPatternRows.
constexpr PatternRow kPatternMatchRows[] = {
    {ConfigKey("spamblocker:autoretrainjunk"), kFlag, &SpamPatternSettings::autoRetrainJunk},
    {ConfigKey("spamblocker:autoretrainnonjunk"), kFlag, &SpamPatternSettings::autoRetrainNonJunk},
    {ConfigKey("spamblocker:patternmatchwords"), kNumber, &SpamPatternSettings::patternMatchWords},
    {ConfigKey("spamblocker:patternmatchtrainingdays"), kNumber, &SpamPatternSettings::patternTrainingAgeSeconds,
     DaysAtLeastNone},
};

// The n-gram matcher threshold of a choice: 3 and 4 keep the configured one,
// 2 (cautious) is 55, any other 49.
int32_t MatcherThreshold(int32_t choice, int32_t configured)
{
    // With 60 configured, choices 3 and 4 give 60, choice 2 gives 55 and choice 1 gives 49.
    if (choice == 3 || choice == 4)
        return configured;
    return choice == 2 ? 55 : 49;
}

}  // namespace

const char* SpamPatternSettings::CategoryName(int index)
{
    // An index outside the table gives an empty string, never a null pointer.
    return index >= 0 && index < kSpamCategoryKeyCount ? kCategoryKeys[index].category : "";
}

void SpamPatternSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kPatternRows, *this);
    // Ordered so that a score that deletes also blocks and marks: the block
    // threshold first comes down to the delete threshold, then the mark
    // threshold to the block threshold.
    blockThreshold = std::min(blockThreshold, deleteThreshold);
    // Must follow the line above, as it needs the lowered block threshold. Mark 90, block 85 and
    // delete 70 become 70, 70 and 70; in the reverse order mark would stop at 85, above block.
    markThreshold = std::min(markThreshold, blockThreshold);
    // A choice of 0 skips the key and leaves the threshold as it was. Otherwise the number is read
    // for each choice, though MatcherThreshold uses it only for 3 and 4.
    if (senderMatching)
        senderMatchThreshold =
            MatcherThreshold(senderMatching, read.Number(ConfigKey("spamblocker:senderbayesthreshold")));
    if (contentMatching)
        contentMatchThreshold =
            MatcherThreshold(contentMatching, read.Number(ConfigKey("spamblocker:contentbayesthreshold")));
    if (patternMatch) {
        // With the matcher off, these members and categoryActions keep their earlier values, so
        // test patternMatch before relying on them.
        ReadSpamSettingRows(read, kPatternMatchRows, *this);
        for (int i = 0; i < kSpamCategoryKeyCount; ++i)
            categoryActions[i] = read.Choice(kCategoryKeys[i].key);
    }
}
