/*
 * Ties each heuristic test to the configuration key that holds its action, in one table used in
 * both directions. Read goes through the table to fill the actions array, and KeyText searches it
 * to get from a test back to its key. The two subject limits stand outside the table, being
 * numbers and not choices.
 */
#include "spam/settings/spam_heuristic_settings.h"

#include "spam/settings/spam_setting_row.h"

#include <iterator>

namespace {

// One test and its key. The test's value also serves as the index into
// SpamHeuristicSettings::actions.
struct HeuristicKey {
    SpamHeuristic test;
    CConfigKey key;
};

// Both users of the table go by the test named in a row and not by the row's position, so the
// order here sets only the order of reading.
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
// Stops the build when a test is added to the enum without a row here, or the reverse. It compares
// counts only: a test listed twice in place of another would pass, and the omitted one would keep
// action 0. New tests belong before kHeuristicCount, which gets its value from its place at the
// end.
static_assert(std::size(kHeuristicKeys) == kHeuristicCount);

}  // namespace

const char* SpamHeuristicSettings::KeyText(int index)
{
    // Compares values instead of indexing the table, so a negative index or kHeuristicCount itself
    // matches no row and reaches the empty text. For example, index 3 is kHeuristicSubjectSpaces
    // and finds the subjectspaces key.
    for (const auto& entry : kHeuristicKeys)
        if (entry.test == index)
            return entry.key.Text();
    return "";
}

void SpamHeuristicSettings::Read(const CSpamSettingsReader& read)
{
    // No switch guards these keys, so each read replaces the action of every test in the table.
    // The array has kHeuristicCount elements, which keeps each test's value within bounds.
    for (const HeuristicKey& heuristic : kHeuristicKeys)
        actions[heuristic.test] = read.Choice(heuristic.key);
    // Read whatever the actions of the subject tests are, and stored as configured, without a
    // lower bound.
    maxSubjectSpaces = read.Number(ConfigKey("spamblocker:maxsubjectspaces"));
    maxSubjectNonAlpha = read.Number(ConfigKey("spamblocker:maxsubjectnonalpha"));
}
