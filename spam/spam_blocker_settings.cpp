/*
 * Fills CSpamBlockerSettings from the configuration. Constant tables pair each key with the member
 * it sets and, where the stored unit or numbering differs, a conversion function; other tables
 * hold action keys by heuristic, category, zone, expression file or country group. Read takes the
 * unconditional rows first, because the switches found there decide which feature tables
 * ReadFeatures goes on to read. Actions and sender lists follow, and ReadDerived comes last, since
 * it adjusts and combines values the earlier steps stored. A feature that is off has its rows
 * skipped, so most of its members keep what they held before.
 */
#include "spam/spam_blocker_settings.h"

#include "spam/spam_setting_row.h"
#include "spam/spam_settings_reader.h"
#include "spam/spam_verdict.h"

#include <algorithm>

namespace {

// Ties a heuristic to the key of its action. The number in test is also the index into
// heuristicActions, so a row works from any position in the table.
struct HeuristicKey {
    SpamHeuristic test;
    CConfigKey key;
};

// One row per heuristic. Both ReadActions and HeuristicKeyText go by the test value, so rows may
// be reordered freely, but each test must appear once: a repeated one would still satisfy the
// count check below while another heuristic went without its key.
constexpr HeuristicKey kHeuristicKeys[] = {
    {kHeuristicAttachNameMissing, ConfigKey("spamblocker:attachnamemissing")},
    {kHeuristicActiveX, ConfigKey("spamblocker:activex")},
    {kHeuristicTableText, ConfigKey("spamblocker:tabletext")},
    {kHeuristicSubjectSpaces, ConfigKey("spamblocker:subjectspaces")},
    {kHeuristicSubjectNonAlpha, ConfigKey("spamblocker:subjectnonalpha")},
    {kHeuristicSubjectPunct, ConfigKey("spamblocker:subjectpunct")},
    {kHeuristicSenderAddressValid, ConfigKey("spamblocker:senderaddressvalid")},
    {kHeuristicSenderAddressInvalidCharacters, ConfigKey("spamblocker:senderaddressinvalidcharacters")},
    {kHeuristicSenderIsReplyTo, ConfigKey("spamblocker:senderisreplyto")},
    {kHeuristicSenderDisclosed, ConfigKey("spamblocker:senderdisclosed")},
    {kHeuristicSenderBlank, ConfigKey("spamblocker:senderblank")},
    {kHeuristicNumericalAddresses, ConfigKey("spamblocker:numericaladdresses")},
    {kHeuristicMultipleSimilarRecipients, ConfigKey("spamblocker:multiplesimilarrecipients")},
    {kHeuristicValidRecipients, ConfigKey("spamblocker:validrecipients")},
    {kHeuristicUndisclosedRecipients, ConfigKey("spamblocker:undisclosedrecipients")},
    {kHeuristicWebPopups, ConfigKey("spamblocker:webpopups")},
    {kHeuristicWebIFrames, ConfigKey("spamblocker:webiframes")},
    {kHeuristicBadHTML, ConfigKey("spamblocker:badhtml")},
    {kHeuristicSuspiciousURL, ConfigKey("spamblocker:suspiciousurl")},
    {kHeuristicNonMatchURL, ConfigKey("spamblocker:nonmatchurl")},
    {kHeuristicFonts, ConfigKey("spamblocker:fonts")},
    {kHeuristicBase64, ConfigKey("spamblocker:base64")},
    {kHeuristicWebBugs, ConfigKey("spamblocker:webbugs")},
    {kHeuristicASCIIArt, ConfigKey("spamblocker:asciiartcontentcheck")},
    {kHeuristicImages, ConfigKey("spamblocker:images")},
    {kHeuristicImageAttachments, ConfigKey("spamblocker:imageattachments")},
    {kHeuristicImageTypes, ConfigKey("spamblocker:imagetypes")},
    {kHeuristicImageMaps, ConfigKey("spamblocker:imagemaps")},
    {kHeuristicImagePNGOnly, ConfigKey("spamblocker:imagepngonly")},
    {kHeuristicImageGIFOnly, ConfigKey("spamblocker:imagegifonly")},
    {kHeuristicImageJPGOnly, ConfigKey("spamblocker:imagejpgonly")},
    {kHeuristicImageRTFOnly, ConfigKey("spamblocker:imagertfonly")},
    {kHeuristicGappyText, ConfigKey("spamblocker:gappytext")},
    {kHeuristicNumberText, ConfigKey("spamblocker:numbertext")},
    {kHeuristicHashBuster, ConfigKey("spamblocker:hashbuster")},
    {kHeuristicComments, ConfigKey("spamblocker:comments")},
    {kHeuristicHeaderSus, ConfigKey("spamblocker:headersus")},
    {kHeuristicSenderFromMatch, ConfigKey("spamblocker:senderfrommatch")},
    {kHeuristicSenderFromMatchDomain, ConfigKey("spamblocker:senderfrommatchdomain")},
    {kHeuristicSenderFromMatchInternal, ConfigKey("spamblocker:senderfrommatchint")},
    {kHeuristicSenderFromMatchDomainInternal, ConfigKey("spamblocker:senderfrommatchdomainint")},
};
// Stops the build when a heuristic is added to the enumeration without a row here, which would
// otherwise leave its entry in heuristicActions unread.
static_assert(std::size(kHeuristicKeys) == kHeuristicCount);

// Ties a pattern match category to the key of its action. Unlike HeuristicKey it carries no
// number: the row's position is the category's index.
struct CategoryKey {
    CConfigKey key;
    // The category's path, with levels divided by "/": "Spam/Finance/Scams" lies below
    // "Spam/Finance", which has a row and an action key of its own.
    const char* category;
};

// The order matters: row i supplies both CategoryName(i) and the key read into categoryActions[i],
// so moving a row renumbers the category for everything that uses these indexes. The stated bound
// makes the compiler reject surplus rows.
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

// The zone keys of linked hosts and their actions.
struct ZoneKey {
    CConfigKey key;
    int32_t action;
};

// ReadActions walks these rows in order and appends as it goes, so urlZones holds the weight zones
// first, then allow, mark, block and delete. A zone named under two keys gets two entries, one
// with each action.
constexpr ZoneKey kZoneKeys[] = {
    {ConfigKey("spamblocker:dnsurlweight"), kSpamActionWeight}, {ConfigKey("spamblocker:dnsurlallow"), kSpamActionAllow},
    {ConfigKey("spamblocker:dnsurlmark"), kSpamActionMark},     {ConfigKey("spamblocker:dnsurlblock"), kSpamActionBlock},
    {ConfigKey("spamblocker:dnsurldelete"), kSpamActionDelete},
};

// Indexed by update file number: entry n is the key read into expressionActions[n]. The order URL,
// content, subject, from therefore has to agree with the numbering of the update files.
constexpr CConfigKey kExpressionActionKeys[kUpdateFileCount] = {
    ConfigKey("spamblocker:disallowexpressionsurlcheck"), ConfigKey("spamblocker:disallowexpressionscontentcheck"),
    ConfigKey("spamblocker:disallowexpressionssubjectcheck"), ConfigKey("spamblocker:disallowexpressionsfromcheck")};

// These units are 64-bit so that multiplying them by a 32-bit setting is done in 64 bits. In 32
// bits, a size of 4096 MiB (4294967296 bytes) would overflow.
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMebibyte = 1048576;

// The conversions of the rows below: a key's value to its member's.
int64_t Kibibytes(int32_t value)
{
    // The braces make the factor 64-bit, so the product cannot overflow. There is no lower limit:
    // 3 becomes 3072, while zero and negative values keep their sign.
    return value * int64_t{1024};
}
int64_t AtLeastOne(int32_t value)
{
    // Zero and negative settings become 1, so a time limit read through this is never zero.
    return std::max(value, 1);
}
int64_t MebibytesAtLeastOne(int32_t value)
{
    // The limit is applied before scaling: 0 or -5 counts as 1 and gives 1048576 bytes.
    return std::max(value, 1) * kMebibyte;
}
int64_t MebibytesAtLeast16(int32_t value)
{
    // Smaller settings are raised, not refused: 8 counts as 16 and gives 16777216 bytes, while 64
    // gives 67108864.
    return std::max(value, 16) * kMebibyte;
}
// The linked-page cache: 24 MiB unless a positive size is set.
int64_t CacheMebibytes(int32_t value)
{
    // Zero and negative values select the default instead of the nearest permitted size: 0 gives
    // 25165824 bytes, but 1 is honoured and gives 1048576.
    return (value > 0 ? value : 24) * kMebibyte;
}
// Downloaded linked pages expire after 7 days unless a positive count is set.
int64_t ExpiryDays(int32_t value)
{
    // As with the cache size, 0 means the default and not immediate expiry: it gives 604800
    // seconds, while 1 gives 86400.
    return (value > 0 ? value : 7) * kSecondsPerDay;
}
int64_t DaysAtLeastNone(int32_t value)
{
    // Zero is a permitted result here, unlike in ExpiryDays: -3 and 0 both give 0, and 2 gives
    // 172800 seconds.
    return std::max(value, 0) * kSecondsPerDay;
}
int64_t MinutesAtLeastNone(int32_t value)
{
    // Negative minutes count as none; 5 gives 300 seconds.
    return std::max(value, 0) * int64_t{60};
}
int64_t Hours(int32_t value)
{
    // No lower limit is applied, so 0 stays 0 and a negative setting stays negative; 2 gives 7200
    // seconds.
    return value * kSecondsPerHour;
}
int64_t HoursAtLeastOne(int32_t value)
{
    // At least one hour, 3600 seconds, even for 0 or less. ReadDerived divides the update period
    // by four and relies on this to get a period above zero.
    return std::max(value, 1) * kSecondsPerHour;
}
// A bee action's word: 1 mark, 2 block, 3 delete, anything else none.
int64_t HoneypotBeeAction(int32_t index)
{
    // The configured choice has its own numbering, so it has to be translated before it can be
    // compared with the kSpamAction values. Choice 0 and numbers outside the list both end in the
    // default branch.
    switch (index) {
    case 1:
        return kSpamActionMark;
    case 2:
        return kSpamActionBlock;
    case 3:
        return kSpamActionDelete;
    default:
        return kSpamActionNone;
    }
}
// Mail to a honeypot address: 0 blocked, 1 deleted.
int64_t HoneypotEmailAction(int32_t index)
{
    // Only 0 and 1 are translated; any other index is handed on as it is, so 2 is stored as 2.
    return index == 0 ? kSpamActionBlock : index == 1 ? kSpamActionDelete : index;
}
// A backscatter message: 0 blocked, 1 deleted, anything else let through.
int64_t BackscatterAction(int32_t index)
{
    // Here 0 blocks, whereas in HoneypotBeeAction 0 means no action and 1 means mark. The
    // conversions are not interchangeable between rows.
    return index == 0 ? kSpamActionBlock : index == 1 ? kSpamActionDelete : kSpamActionNone;
}

using Row = SpamSettingRow<CSpamBlockerSettings>;
using S = CSpamBlockerSettings;
using enum SpamSettingRead;

// The keys read whatever else is set, feature switches first.
constexpr Row kRows[] = {
    {ConfigKey("spamblocker:updates"), kFlag, &S::updates},
    {ConfigKey("smtpserver:ipmime"), kFlag, &S::senderIPFromReceived},
    {ConfigKey("spamblocker:geolocate"), kFlag, &S::geolocate},
    {ConfigKey("spamblocker:urlgeolocate"), kFlag, &S::urlGeolocate},
    {ConfigKey("spamblocker:honeypot"), kFlag, &S::honeypot},
    {ConfigKey("spamblocker:spamurldownload"), kFlag, &S::urlDownload},
    {ConfigKey("spamblocker:spamndrenable"), kFlag, &S::ndrCheck},
    {ConfigKey("spamblocker:patternmatchenable"), kFlag, &S::patternMatch},
    {ConfigKey("spamblocker:challengeenable"), kFlag, &S::challenge},
    {ConfigKey("spamblocker:spampdfconverter"), kText, &S::pdfConverter},
    {ConfigKey("spamblocker:spampdfconvertertime"), kNumber, &S::pdfConverterSeconds, AtLeastOne},
    {ConfigKey("spamblocker:spampdfconvertercpu"), kNumber, &S::pdfConverterCPUSeconds, AtLeastOne},
    {ConfigKey("spamblocker:spampdfconvertermemory"), kNumber, &S::pdfConverterMemoryBytes, MebibytesAtLeast16},
    {ConfigKey("spamblocker:spamattachmentextractsize"), kNumber, &S::attachmentExtractBytes, MebibytesAtLeastOne},
    {ConfigKey("smtpserver:domainkeyenable"), kFlag, &S::readDKIM},
    {ConfigKey("smtpserver:spfenable"), kFlag, &S::readSPF},
    {ConfigKey("spamblocker:maxsubjectspaces"), kNumber, &S::maxSubjectSpaces},
    {ConfigKey("spamblocker:maxsubjectnonalpha"), kNumber, &S::maxSubjectNonAlpha},
    {ConfigKey("spamblocker:storemarked"), kFlag, &S::storeMarked},
    {ConfigKey("spamblocker:spamaction"), kFlags, &S::spamAction},
    {ConfigKey("spamblocker:markstring"), kText, &S::markString},
    {ConfigKey("spamblocker:spamheader"), kText, &S::spamHeader},
    {ConfigKey("spamblocker:spamheadervalue"), kText, &S::spamHeaderValue},
    {ConfigKey("spamblocker:spamheaderreason"), kText, &S::reasonHeader},
    {ConfigKey("spamblocker:spamheaderreasonvalue"), kText, &S::reasonHeaderValue},
    {ConfigKey("spamblocker:spamheaderscore"), kText, &S::scoreHeader},
    {ConfigKey("spamblocker:spamheaderscorevalue"), kText, &S::scoreHeaderValue},
    {ConfigKey("spamblocker:spamheaderscoreext"), kText, &S::scoreExtHeader},
    {ConfigKey("spamblocker:spamheaderscoreextvalue"), kText, &S::scoreExtHeaderValue},
    {ConfigKey("spamblocker:forwardto"), kText, &S::forwardTo},
    {ConfigKey("spamblocker:purgeallowedsenders"), kFlag, &S::purgeAllowedSenders},
    {ConfigKey("spamblocker:alwaysallowedip"), kList, &S::alwaysAllowedIPs},
    {ConfigKey("spamblocker:onlycheckrecipients"), kList, &S::onlyCheckRecipients},
    {ConfigKey("spamblocker:ignorerecipients"), kList, &S::ignoreRecipients},
    {ConfigKey("spamblocker:allowunauthenticated"), kFlag, &S::allowUnauthenticated},
    {ConfigKey("spamblocker:bulksenderdomains"), kList, &S::bulkSenderDomains},
    {ConfigKey("spamblocker:mobiledomain"), kText, &S::mobileDomain},
    {ConfigKey("spamblocker:vendordomain"), kText, &S::vendorDomain},
    {ConfigKey("spamblocker:maxsize"), kNumber, &S::maxSizeBytes, Kibibytes},
    {ConfigKey("spamblocker:maxupto"), kNumber, &S::maxUpToBytes, Kibibytes},
    {ConfigKey("spamblocker:alert"), kFlag, &S::quarantineAlert},
    {ConfigKey("spamblocker:alertafter"), kNumber, &S::quarantineAlertAfter},
    {ConfigKey("spamblocker:spammarkthreshold"), kNumber, &S::markThreshold},
    {ConfigKey("spamblocker:patternmatchthreshold"), kNumber, &S::blockThreshold},
    {ConfigKey("spamblocker:spamdeletethreshold"), kNumber, &S::deleteThreshold},
    {ConfigKey("spamblocker:senderbayes"), kChoice, &S::senderMatching},
    {ConfigKey("spamblocker:contentbayes"), kChoice, &S::contentMatching},
    {ConfigKey("spamblocker:updateinterval"), kNumber, &S::updatePeriod, HoursAtLeastOne},
    {ConfigKey("proxy:proxyhost"), kText, &S::proxyHost},
    {ConfigKey("proxy:proxyuser"), kText, &S::proxyUser},
    {ConfigKey("proxy:proxypass"), kPassword, &S::proxyPassword},
    {ConfigKey("proxy:proxyport"), kNumber, &S::proxyPort},
    {ConfigKey("proxy:proxytype"), kChoice, &S::proxyType},
    {ConfigKey("spamblocker:webuienable"), kFlag, &S::webUI},
    {ConfigKey("spamblocker:webuiformat"), kText, &S::webUIFormat},
    {ConfigKey("spamblocker:webuilog"), kFlag, &S::webUILog},
    {ConfigKey("spamblocker:webuiresendmarked"), kFlag, &S::webUIResendMarked},
    {ConfigKey("spamblocker:webuialertusers"), kFlag, &S::alertUsers},
    {ConfigKey("spamblocker:webuialertusersafter"), kNumber, &S::alertUsersAfter},
    {ConfigKey("spamblocker:webuialertusersage"), kNumber, &S::alertUsersAgeSeconds, Hours},
    {ConfigKey("spamblocker:webuialertinterval"), kNumber, &S::alertIntervalSeconds, Hours},
    {ConfigKey("administrator:password"), kPassword, &S::administratorPassword},
};

// The keys read while updates are on.
constexpr Row kUpdateRows[] = {
    {ConfigKey("spamblocker:updatehost"), kText, &S::updateHost},
    {ConfigKey("spamblocker:updateport"), kNumber, &S::updatePort},
};

// The keys read while the client address is geolocated.
constexpr Row kGeolocateRows[] = {
    {ConfigKey("spamblocker:geolocatesendermismatch"), kChoice, &S::geolocateMismatchAction},
    {ConfigKey("spamblocker:geolocatewhiteip"), kList, &S::geolocateWhiteIPs},
};
// The order weight, block, delete is the order of the three lists in geolocateCountries, because
// ReadCountries copies by position.
constexpr CConfigKey kGeolocateCountryKeys[3] = {ConfigKey("spamblocker:geolocateweight"),
                                                  ConfigKey("spamblocker:geolocateblk"),
                                                  ConfigKey("spamblocker:geolocatedel")};

// The keys read while linked hosts are geolocated.
constexpr Row kURLGeolocateRows[] = {
    {ConfigKey("spamblocker:urlgeolocatemismatch"), kChoice, &S::urlGeolocateMismatchAction},
    {ConfigKey("spamblocker:urlgeolocatefail"), kChoice, &S::urlGeolocateFailAction},
    {ConfigKey("spamblocker:spamurlwhitehosts"), kList, &S::urlWhiteHosts},
};
// Same order as kGeolocateCountryKeys, so that an index means the same action in
// urlGeolocateCountries.
constexpr CConfigKey kURLGeolocateCountryKeys[3] = {ConfigKey("spamblocker:urlgeolocateweight"),
                                                     ConfigKey("spamblocker:urlgeolocateblk"),
                                                     ConfigKey("spamblocker:urlgeolocatedel")};

// The keys read while the honeypot is on.
constexpr Row kHoneypotRows[] = {
    {ConfigKey("spamblocker:honeypotdelete"), kFlag, &S::honeypotDelete},
    {ConfigKey("spamblocker:honeypotsent"), kFlag, &S::honeypotSent},
    {ConfigKey("spamblocker:honeypotsbj"), kChoice, &S::honeypotSubjectAction, HoneypotBeeAction},
    {ConfigKey("spamblocker:honeypotimg"), kChoice, &S::honeypotImageAction, HoneypotBeeAction},
    {ConfigKey("spamblocker:honeypotip"), kChoice, &S::honeypotIPAction, HoneypotBeeAction},
    {ConfigKey("spamblocker:honeypotcnt"), kChoice, &S::honeypotContentAction, HoneypotBeeAction},
    {ConfigKey("spamblocker:honeypotemail"), kChoice, &S::honeypotEmailAction, HoneypotEmailAction},
    {ConfigKey("spamblocker:honeypotaddresses"), kList, &S::honeypotAddresses},
    {ConfigKey("spamblocker:honeypotexcludeips"), kList, &S::honeypotExcludeIPs},
};

// The keys read while linked pages are downloaded.
constexpr Row kURLDownloadRows[] = {
    {ConfigKey("spamblocker:spamurldownloadcontentphrase"), kFlag, &S::urlDownloadContentPhrase},
    {ConfigKey("spamblocker:spamurldownloadfail"), kChoice, &S::urlDownloadFailAction},
    {ConfigKey("spamblocker:spamurldownloadcache"), kNumber, &S::urlDownloadCacheBytes, CacheMebibytes},
    {ConfigKey("spamblocker:spamurldownloadexpiry"), kNumber, &S::urlDownloadExpirySeconds, ExpiryDays},
};

// The keys read while backscatter is checked.
constexpr Row kBackscatterRows[] = {
    {ConfigKey("spamblocker:spamndralias"), kFlag, &S::ndrAlias},
    {ConfigKey("spamblocker:spamndrwild"), kFlag, &S::ndrWild},
    {ConfigKey("spamblocker:spamndrsendernotwhitelisted"), kFlag, &S::ndrSenderNotAllowed},
    {ConfigKey("spamblocker:spamndraddresses"), kList, &S::ndrAddresses},
    {ConfigKey("spamblocker:spamndraction"), kChoice, &S::ndrAction, BackscatterAction},
};

// The keys read while the pattern matcher is on.
constexpr Row kPatternMatchRows[] = {
    {ConfigKey("spamblocker:autoretrainjunk"), kFlag, &S::autoRetrainJunk},
    {ConfigKey("spamblocker:autoretrainnonjunk"), kFlag, &S::autoRetrainNonJunk},
    {ConfigKey("spamblocker:patternmatchwords"), kNumber, &S::patternMatchWords},
    {ConfigKey("spamblocker:patternmatchtrainingdays"), kNumber, &S::patternTrainingAgeSeconds, DaysAtLeastNone},
};

// The keys read while challenges are sent.
constexpr Row kChallengeRows[] = {
    {ConfigKey("spamblocker:challengesender"), kText, &S::challengeSender},
    {ConfigKey("spamblocker:challengesenderdelete"), kFlag, &S::challengeSenderDelete},
    {ConfigKey("spamblocker:challengesubject"), kText, &S::challengeSubject},
    {ConfigKey("spamblocker:challengewhitelist"), kChoice, &S::challengeWhitelist},
    {ConfigKey("spamblocker:challengeinterval"), kNumber, &S::challengeIntervalSeconds, MinutesAtLeastNone},
};

// The keys read while challenges go through a server of their own.
constexpr Row kChallengeServerRows[] = {
    {ConfigKey("spamblocker:challengehost"), kText, &S::challengeHost},
    {ConfigKey("spamblocker:challengeport"), kNumber, &S::challengePort},
};

// The zone names of text, separated by commas, blanks, "+", "|", "/" or "\".
void AddZones(const std::string& text, int32_t action, std::vector<SpamURLZone>& zones)
{
    // Start of the current piece. For "a.org, b.net" the pieces are 0 to 5 (stored), 6 to 6
    // (empty, between comma and blank) and 7 to 12 (stored).
    size_t at = 0;
    while (at < text.size()) {
        // When no separator is left, find_first_of returns npos, the largest size_t, and the
        // minimum turns that into the end of the text, so the last name needs no separator after
        // it.
        const size_t end = std::min(text.find_first_of(", +|/\\", at), text.size());
        // Neighbouring, leading and trailing separators produce empty pieces, which are dropped
        // here so that no zone has an empty name.
        if (end > at)
            zones.push_back(SpamURLZone{text.substr(at, end - at), action});
        // Steps over the separator. After the last piece this is one past the text's size, which
        // is why the loop tests with "less than" and not for equality.
        at = end + 1;
    }
}

// The n-gram matcher threshold of a choice: 3 and 4 keep the configured one,
// 2 (cautious) is 55, any other 49.
int32_t MatcherThreshold(int32_t choice, int32_t configured)
{
    // Only these two choices make the threshold key count; with the others its value is read by
    // the caller but ignored.
    if (choice == 3 || choice == 4)
        return configured;
    // Choice 0 does not get this far, because ReadDerived asks for a threshold only when the
    // choice is not zero. Choice 1 therefore gives 49.
    return choice == 2 ? 55 : 49;
}

// The countries of a geolocation's weight, block and delete keys.
void ReadCountries(const CSpamSettingsReader& read, const CConfigKey (&keys)[3], std::vector<std::string> (&countries)[3])
{
    // Position carries the meaning: 0 is weight, 1 is block, 2 is delete. Each list is replaced as
    // a whole, so countries from an earlier run do not linger.
    for (int i = 0; i < 3; ++i)
        countries[i] = read.List(keys[i]);
}

}  // namespace

// Takes the same index as categoryActions. An index outside the table, negative ones included,
// gives an empty string instead of null; the text returned is a literal that the caller must not
// free.
const char* CSpamBlockerSettings::CategoryName(int index)
{
    return index >= 0 && index < kSpamCategoryKeyCount ? kCategoryKeys[index].category : "";
}

// Searches by the test value, since the row order of kHeuristicKeys is not tied to the heuristics'
// numbers. A number without a row gives an empty string.
const char* CSpamBlockerSettings::HeuristicKeyText(int index)
{
    for (const auto& entry : kHeuristicKeys)
        if (entry.test == index)
            return entry.key.Text();
    return "";
}

// The order of the steps is fixed by what they use: the first rows set the feature switches that
// ReadFeatures tests, as well as the thresholds, matcher choices, storing flags and forward
// address that ReadDerived works from. It may run repeatedly on the same object, so lists that are
// built by appending or read only under a condition are cleared first.
void CSpamBlockerSettings::Read(const CConfig& config, CXMLElement* root)
{
    const CSpamSettingsReader read(config, root);
    ReadSpamSettingRows(read, kRows, *this);
    ReadFeatures(read);
    ReadActions(read);
    ReadSenderLists(read);
    ReadDerived(read);
}

// Must run after kRows has been read, because it tests the switches set there. While a switch is
// off its rows are skipped and the members keep their former values, so code using them has to
// test the switch as well, not just the member.
void CSpamBlockerSettings::ReadFeatures(const CSpamSettingsReader& read)
{
    if (updates)
        ReadSpamSettingRows(read, kUpdateRows, *this);
    if (geolocate) {
        ReadSpamSettingRows(read, kGeolocateRows, *this);
        // The country lists are read apart from the rows because three keys go into one array
        // member.
        ReadCountries(read, kGeolocateCountryKeys, geolocateCountries);
    }
    if (urlGeolocate) {
        ReadSpamSettingRows(read, kURLGeolocateRows, *this);
        ReadCountries(read, kURLGeolocateCountryKeys, urlGeolocateCountries);
    }
    // Without the honeypot its addresses are not local.
    honeypotAddresses.clear();
    if (honeypot)
        ReadSpamSettingRows(read, kHoneypotRows, *this);
    if (urlDownload)
        ReadSpamSettingRows(read, kURLDownloadRows, *this);
    if (ndrCheck)
        ReadSpamSettingRows(read, kBackscatterRows, *this);
    if (patternMatch) {
        ReadSpamSettingRows(read, kPatternMatchRows, *this);
        // The loop index serves as table row and category number alike, which keeps
        // categoryActions in step with CategoryName.
        for (int i = 0; i < kSpamCategoryKeyCount; ++i)
            categoryActions[i] = read.Choice(kCategoryKeys[i].key);
    }
    if (challenge) {
        ReadSpamSettingRows(read, kChallengeRows, *this);
        // Host and port are reset before the server switch is looked at. Otherwise, turning
        // "spamblocker:challengeserver" off while challenges stay on would leave the former server
        // in place.
        challengeHost.clear();
        challengePort = 0;
        // This switch is not kept in a member; after reading, an empty host and port 0 are what
        // tell that no separate server was configured.
        if (read.Flag(ConfigKey("spamblocker:challengeserver")))
            ReadSpamSettingRows(read, kChallengeServerRows, *this);
    }
}

// Runs whatever features are on, so these actions are refreshed by every Read.
void CSpamBlockerSettings::ReadActions(const CSpamSettingsReader& read)
{
    for (int file = 0; file < kUpdateFileCount; ++file)
        expressionActions[file] = read.Choice(kExpressionActionKeys[file]);
    // Stores by the heuristic's number and not by the row's position, which is what lets the table
    // be in any order.
    for (const HeuristicKey& heuristic : kHeuristicKeys)
        heuristicActions[heuristic.test] = read.Choice(heuristic.key);
    // AddZones only appends. Without this, a second Read would add all zones again and keep those
    // since removed from the configuration.
    urlZones.clear();
    for (const ZoneKey& zoneKey : kZoneKeys)
        AddZones(read.Text(zoneKey.key), zoneKey.action, urlZones);
}

// Decides separately for each of the three settings which server's key counts, so the allowed
// senders can come from the SMTP server while the disallowed ones come from the spam blocker.
void CSpamBlockerSettings::ReadSenderLists(const CSpamSettingsReader& read)
{
    // The SMTP server's sender lists, where set (even empty), stand for the
    // spam blocker's own.
    autoAllowedFrom = read.IsSet(ConfigKey("smtpserver:autoallowedfrom"))
                          ? read.Flag(ConfigKey("smtpserver:autoallowedfrom"))
                          : read.Flag(ConfigKey("spamblocker:autoallowedfrom"));
    // The test is whether the key is set, not whether it holds names: with
    // "smtpserver:allowedfrom" present but empty, allowedSenders ends up empty even if
    // "spamblocker:allowedfrom" lists addresses. The two lists are never merged.
    allowedSenders = read.IsSet(ConfigKey("smtpserver:allowedfrom")) ? read.List(ConfigKey("smtpserver:allowedfrom"))
                                                                    : read.List(ConfigKey("spamblocker:allowedfrom"));
    disallowedSenders = read.IsSet(ConfigKey("smtpserver:disallowedfrom"))
                            ? read.List(ConfigKey("smtpserver:disallowedfrom"))
                            : read.List(ConfigKey("spamblocker:disallowedfrom"));
    // Cleared first so that turning "spamblocker:relayallowips" off also withdraws the relay
    // addresses taken over by an earlier run.
    relayAllowedIPs.clear();
    if (read.Flag(ConfigKey("spamblocker:relayallowips")))
        relayAllowedIPs = read.List(ConfigKey("smtpserver:allowedrelayip"));
}

// Has to run last in Read: it uses the action flags, forward address, thresholds, matcher choices
// and update period, and overwrites two of the thresholds in place.
void CSpamBlockerSettings::ReadDerived(const CSpamSettingsReader& read)
{
    // The folder is named only while something is to be stored: blocked mail, by the
    // kSpamStoreBlocked bit of spamAction, or marked mail, by storeMarked. Otherwise it stays
    // empty, even if "directories:junkmail" is set.
    junkFolder.clear();
    if ((spamAction & kSpamStoreBlocked) || storeMarked)
        junkFolder = read.Text(ConfigKey("directories:junkmail"));
    // Without a forward address the types are not read and keep their former value, so they mean
    // something only while forwardTo is not empty.
    if (!forwardTo.empty())
        forwardTypes = read.Flags(ConfigKey("spamblocker:forwardtypes"));

    // Ordered so that a score that deletes also blocks and marks: the block
    // threshold first comes down to the delete threshold, then the mark
    // threshold to the block threshold.
    blockThreshold = std::min(blockThreshold, deleteThreshold);
    // Must follow the line above. With mark 85, block 90 and delete 80, block drops to 80 and then
    // mark to 80. In the reverse order mark would be compared with 90, stay at 85 and end up above
    // the block threshold.
    markThreshold = std::min(markThreshold, blockThreshold);

    // With the choice at 0 the threshold is left as it was, so senderMatching has to be tested
    // before senderMatchThreshold is used. Choice 2 gives 55 whatever the threshold key holds;
    // choice 3 takes the key's value.
    if (senderMatching)
        senderMatchThreshold = MatcherThreshold(senderMatching, read.Number(ConfigKey("spamblocker:senderbayesthreshold")));
    // Same rule as for the sender matcher, with a choice and a threshold key of its own, so the
    // two matchers can run at different thresholds.
    if (contentMatching)
        contentMatchThreshold =
            MatcherThreshold(contentMatching, read.Number(ConfigKey("spamblocker:contentbayesthreshold")));

    // A quarter of the update period: 24 hours (86400 seconds) gives 21600. HoursAtLeastOne keeps
    // the period at 3600 or more, so the result is at least 900 seconds.
    fileRefreshPeriod = updatePeriod / 4;
}
