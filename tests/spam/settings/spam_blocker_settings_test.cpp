// The spam blocker's settings as the configuration gives them: the
// descriptor's safe defaults, thresholds kept in order, the n-gram matcher
// thresholds, the update periods, the SMTP server's sender lists standing for
// the blocker's own, and the mapped action choices.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/spam_verdict.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <concepts>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

// Every key the settings read, set to a value other than its default, and
// what the settings hold for it when set and when the configuration has no
// value at all. A key's row sets it; keys that only matter beside another
// (the feature switches) are set on in the same configuration.
struct KeyRow {
    // ConfigText pastes section, name and value as they stand into a [section] block, so none of
    // them may hold a line break.
    const char* section;
    // One section and name may stand in more than one row when a key feeds more than one setting,
    // as UpdateInterval does for the update and file refresh periods. Such rows must carry the
    // same value, because ConfigText keeps a single value for a section and name.
    const char* name;
    // The text written to the configuration, in the unit of the key and not of the setting:
    // UpdateInterval=2 is in hours, while the setting holds 7200 seconds.
    const char* value;
    // A plain function pointer, which a lambda converts to when it captures nothing. The getter
    // therefore reaches its setting through the argument alone, and one row can be run against
    // settings read from different configurations.
    std::string (*get)(const CSpamBlockerSettings&);
    // The setting as Show prints it, not the configured text: MaxSize=100 is expected as 102400
    // (100 * 1024), and the four choices of SpamAction as the combined flags 108. Strings are
    // compared, so a number must be written without spaces or leading zeros.
    const char* whenSet;
    // The same kind of text for a configuration that sets no key. An empty text here stands for an
    // empty string setting and for an empty list alike, since both print as nothing.
    const char* whenUnset;
};

// The Show overloads turn settings of different types into text so that one table can hold them.
// This one takes a bool ahead of the template, because a non-template function wins an equal
// match. An unscoped enum is not std::integral but does convert to bool, so a field changed to
// such a type would print 1 for a value of 3 and would need an overload of its own.
std::string Show(bool value)
{
    return value ? "1" : "0";
}
// Takes integer settings of different widths and prints them in plain decimal. The action fields
// come this way, so their rows hold numbers, such as 3 for Block and 4 for Delete.
template <std::integral T> std::string Show(T value)
{
    return std::to_string(value);
}
// Gives the string back unchanged, so that the row getters can call Show without regard to the
// type of the setting.
std::string Show(const std::string& value)
{
    return value;
}
std::string Show(const std::vector<std::string>& items)
{
    std::string text;
    // The separator depends on text being non-empty and not on the position of the item, so an
    // empty first item leaves no trace: a list of one empty string prints the same as an empty
    // list.
    for (const std::string& item : items)
        text += (text.empty() ? "" : "|") + item;
    return text;
}
// Prints the zones in their stored order with their actions, so a row compares the order of the
// list as well as its content.
std::string Show(const std::vector<SpamURLZone>& zones)
{
    std::string text;
    // The action is printed as its number: a1.example, listed under DNSURLAllow, becomes
    // a1.example=5, and b1.example, listed under DNSURLBlock, becomes b1.example=3.
    for (const SpamURLZone& zone : zones)
        text += (text.empty() ? "" : "|") + zone.zone + "=" + std::to_string(zone.action);
    return text;
}

using S = CSpamBlockerSettings;

// The rows make up one configuration and are not separate cases, so some expected texts depend on
// several rows. The five DNSURL keys fill one list and expect the same joined text, in the order
// weight, allow, mark, block, delete. ChallengeServer=1 is checked through the host that
// ChallengeHost gives, and RelayAllowIPs=1 through the address in AllowedRelayIP. Sizes and times
// are converted: SpamURLDownloadCache=5 gives 5 * 1048576 = 5242880 bytes, and
// SpamURLDownloadExpiry=3 gives 3 * 86400 = 259200 seconds.
const KeyRow kEveryKey[] = {
    {"SpamBlocker", "Updates", "1", [](const S& s) { return Show(s.Updates().enabled); }, "1", "0"},
    {"SMTPServer", "IPMime", "1", [](const S& s) { return Show(s.Senders().senderIPFromReceived); }, "1", "0"},
    {"SpamBlocker", "UpdateHost", "updates.example", [](const S& s) { return Show(s.Updates().host); },
     "updates.example", ""},
    {"SpamBlocker", "UpdatePort", "8443", [](const S& s) { return Show(s.Updates().port); }, "8443", "443"},
    {"SpamBlocker", "DisallowExpressionsURLCheck", "Weight",
     [](const S& s) { return Show(s.Updates().expressionActions[kUpdateURL]); }, "1", "0"},
    {"SpamBlocker", "DisallowExpressionsContentCheck", "Mark",
     [](const S& s) { return Show(s.Updates().expressionActions[kUpdateContent]); }, "2", "0"},
    {"SpamBlocker", "DisallowExpressionsSubjectCheck", "Block",
     [](const S& s) { return Show(s.Updates().expressionActions[kUpdateSubject]); }, "3", "0"},
    {"SpamBlocker", "DisallowExpressionsFromCheck", "Delete",
     [](const S& s) { return Show(s.Updates().expressionActions[kUpdateSender]); }, "4", "0"},
    {"SpamBlocker", "UpdateInterval", "2", [](const S& s) { return Show(s.Updates().period); }, "7200", "14400"},
    {"SpamBlocker", "UpdateInterval", "2", [](const S& s) { return Show(s.Updates().fileRefreshPeriod); }, "1800",
     "3600"},
    {"Proxy", "ProxyType", "SOCKS", [](const S& s) { return Show(s.Updates().proxyType); }, "3", "0"},
    {"Proxy", "ProxyHost", "proxy.example", [](const S& s) { return Show(s.Updates().proxyHost); }, "proxy.example",
     ""},
    {"Proxy", "ProxyPort", "3128", [](const S& s) { return Show(s.Updates().proxyPort); }, "3128", "0"},
    {"Proxy", "ProxyUser", "proxyuser", [](const S& s) { return Show(s.Updates().proxyUser); }, "proxyuser", ""},
    {"Proxy", "ProxyPass", "proxypass", [](const S& s) { return Show(s.Updates().proxyPassword); }, "proxypass", ""},
    {"SpamBlocker", "Geolocate", "1", [](const S& s) { return Show(s.Geolocation().geolocate); }, "1", "0"},
    {"SpamBlocker", "GeolocateSenderMismatch", "Block",
     [](const S& s) { return Show(s.Geolocation().geolocateMismatchAction); }, "3", "0"},
    {"SpamBlocker", "GeolocateWhiteIP", "10.0.0.1, 10.0.0.2",
     [](const S& s) { return Show(s.Geolocation().geolocateWhiteIPs); }, "10.0.0.1|10.0.0.2", ""},
    {"SpamBlocker", "GeolocateWeight", "CN", [](const S& s) { return Show(s.Geolocation().geolocateCountries[0]); },
     "CN", ""},
    {"SpamBlocker", "GeolocateBlk", "RU", [](const S& s) { return Show(s.Geolocation().geolocateCountries[1]); }, "RU",
     ""},
    {"SpamBlocker", "GeolocateDel", "KP,XX", [](const S& s) { return Show(s.Geolocation().geolocateCountries[2]); },
     "KP|XX", ""},
    {"SpamBlocker", "URLGeolocate", "1", [](const S& s) { return Show(s.Geolocation().urlGeolocate); }, "1", "0"},
    {"SpamBlocker", "URLGeolocateMismatch", "Delete",
     [](const S& s) { return Show(s.Geolocation().urlGeolocateMismatchAction); }, "4", "1"},
    {"SpamBlocker", "URLGeolocateFail", "Mark", [](const S& s) { return Show(s.Geolocation().urlGeolocateFailAction); },
     "2", "0"},
    {"SpamBlocker", "SpamURLWhiteHosts", "good.example", [](const S& s) { return Show(s.Geolocation().urlWhiteHosts); },
     "good.example", ""},
    {"SpamBlocker", "URLGeolocateWeight", "BR",
     [](const S& s) { return Show(s.Geolocation().urlGeolocateCountries[0]); }, "BR", ""},
    {"SpamBlocker", "URLGeolocateBlk", "IN", [](const S& s) { return Show(s.Geolocation().urlGeolocateCountries[1]); },
     "IN", ""},
    {"SpamBlocker", "URLGeolocateDel", "NG", [](const S& s) { return Show(s.Geolocation().urlGeolocateCountries[2]); },
     "NG", ""},
    {"SpamBlocker", "Honeypot", "1", [](const S& s) { return Show(s.Honeypot().enabled); }, "1", "0"},
    {"SpamBlocker", "HoneypotDelete", "1", [](const S& s) { return Show(s.Honeypot().learnFromDeleted); }, "1", "0"},
    {"SpamBlocker", "HoneypotSent", "1", [](const S& s) { return Show(s.Honeypot().learnFromReleased); }, "1", "0"},
    {"SpamBlocker", "HoneypotSbj", "Mark", [](const S& s) { return Show(s.Honeypot().subjectAction); }, "2", "0"},
    {"SpamBlocker", "HoneypotImg", "Block", [](const S& s) { return Show(s.Honeypot().imageAction); }, "3", "0"},
    {"SpamBlocker", "HoneypotIP", "Delete", [](const S& s) { return Show(s.Honeypot().ipAction); }, "4", "0"},
    {"SpamBlocker", "HoneypotCnt", "Mark", [](const S& s) { return Show(s.Honeypot().contentAction); }, "2", "0"},
    {"SpamBlocker", "HoneypotEmail", "Delete", [](const S& s) { return Show(s.Honeypot().mailAction); }, "4", "3"},
    {"SpamBlocker", "HoneypotAddresses", "trap@local.org, bait@local.org",
     [](const S& s) { return Show(s.Honeypot().addresses); }, "trap@local.org|bait@local.org", ""},
    {"SpamBlocker", "HoneypotExcludeIPs", "192.0.2.1", [](const S& s) { return Show(s.Honeypot().excludedIPs); },
     "192.0.2.1", ""},
    {"SpamBlocker", "SpamURLDownload", "1", [](const S& s) { return Show(s.Links().urlDownload); }, "1", "0"},
    {"SpamBlocker", "SpamURLDownloadContentPhrase", "1",
     [](const S& s) { return Show(s.Links().urlDownloadContentPhrase); }, "1", "0"},
    {"SpamBlocker", "SpamURLDownloadFail", "Block", [](const S& s) { return Show(s.Links().urlDownloadFailAction); },
     "3", "1"},
    {"SpamBlocker", "SpamURLDownloadCache", "5", [](const S& s) { return Show(s.Links().urlDownloadCacheBytes); },
     "5242880", "25165824"},
    {"SpamBlocker", "SpamURLDownloadExpiry", "3", [](const S& s) { return Show(s.Links().urlDownloadExpirySeconds); },
     "259200", "604800"},
    {"SpamBlocker", "SpamPDFConverter", "/opt/pdf/convert",
     [](const S& s) { return Show(s.Attachments().pdfConverter); }, "/opt/pdf/convert", "/usr/bin/pdftotext"},
    {"SpamBlocker", "SpamPDFConverterTime", "45", [](const S& s) { return Show(s.Attachments().pdfConverterSeconds); },
     "45", "30"},
    {"SpamBlocker", "SpamPDFConverterCPU", "20",
     [](const S& s) { return Show(s.Attachments().pdfConverterCPUSeconds); }, "20", "10"},
    {"SpamBlocker", "SpamPDFConverterMemory", "64",
     [](const S& s) { return Show(s.Attachments().pdfConverterMemoryBytes); }, "67108864", "536870912"},
    {"SpamBlocker", "SpamAttachmentExtractSize", "4",
     [](const S& s) { return Show(s.Attachments().attachmentExtractBytes); }, "4194304", "16777216"},
    {"SpamBlocker", "SpamNDREnable", "1", [](const S& s) { return Show(s.Backscatter().enabled); }, "1", "0"},
    {"SpamBlocker", "SpamNDRAlias", "1", [](const S& s) { return Show(s.Backscatter().aliases); }, "1", "0"},
    {"SpamBlocker", "SpamNDRWild", "1", [](const S& s) { return Show(s.Backscatter().wildcardAliases); }, "1", "0"},
    {"SpamBlocker", "SpamNDRSenderNotWhitelisted", "1",
     [](const S& s) { return Show(s.Backscatter().onlyNotAllowedSenders); }, "1", "0"},
    {"SpamBlocker", "SpamNDRAddresses", "ndr@local.org", [](const S& s) { return Show(s.Backscatter().addresses); },
     "ndr@local.org", ""},
    {"SpamBlocker", "SpamNDRAction", "Delete", [](const S& s) { return Show(s.Backscatter().action); }, "4", "0"},
    {"SpamBlocker", "DNSURLWeight", "w.example", [](const S& s) { return Show(s.Links().urlZones); },
     "w.example=1|a1.example=5|a2.example=5|m.example=2|b1.example=3|b2.example=3|d.example=4", ""},
    {"SpamBlocker", "DNSURLAllow", "a1.example,a2.example", [](const S& s) { return Show(s.Links().urlZones); },
     "w.example=1|a1.example=5|a2.example=5|m.example=2|b1.example=3|b2.example=3|d.example=4", ""},
    {"SpamBlocker", "DNSURLMark", "m.example", [](const S& s) { return Show(s.Links().urlZones); },
     "w.example=1|a1.example=5|a2.example=5|m.example=2|b1.example=3|b2.example=3|d.example=4", ""},
    {"SpamBlocker", "DNSURLBlock", "b1.example+b2.example", [](const S& s) { return Show(s.Links().urlZones); },
     "w.example=1|a1.example=5|a2.example=5|m.example=2|b1.example=3|b2.example=3|d.example=4", ""},
    {"SpamBlocker", "DNSURLDelete", "d.example", [](const S& s) { return Show(s.Links().urlZones); },
     "w.example=1|a1.example=5|a2.example=5|m.example=2|b1.example=3|b2.example=3|d.example=4", ""},
    {"SMTPServer", "DomainKeyEnable", "1", [](const S& s) { return Show(s.Senders().readDKIM); }, "1", "0"},
    {"SMTPServer", "SPFEnable", "1", [](const S& s) { return Show(s.Senders().readSPF); }, "1", "0"},
    {"SpamBlocker", "AttachNameMissing", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicAttachNameMissing]); }, "1", "0"},
    {"SpamBlocker", "ActiveX", "Mark", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicActiveX]); }, "2",
     "0"},
    {"SpamBlocker", "TableText", "Block", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicTableText]); },
     "3", "0"},
    {"SpamBlocker", "SubjectSpaces", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSubjectSpaces]); }, "4", "0"},
    {"SpamBlocker", "SubjectNonAlpha", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSubjectNonAlpha]); }, "1", "0"},
    {"SpamBlocker", "SubjectPunct", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSubjectPunct]); }, "2", "0"},
    {"SpamBlocker", "SenderAddressValid", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderAddressValid]); }, "3", "0"},
    {"SpamBlocker", "SenderAddressInvalidCharacters", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderAddressInvalidCharacters]); }, "4", "0"},
    {"SpamBlocker", "SenderIsReplyTo", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderIsReplyTo]); }, "1", "0"},
    {"SpamBlocker", "SenderDisclosed", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderDisclosed]); }, "2", "0"},
    {"SpamBlocker", "SenderBlank", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderBlank]); }, "3", "0"},
    {"SpamBlocker", "NumericalAddresses", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicNumericalAddresses]); }, "4", "0"},
    {"SpamBlocker", "MultipleSimilarRecipients", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicMultipleSimilarRecipients]); }, "1", "0"},
    {"SpamBlocker", "ValidRecipients", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicValidRecipients]); }, "2", "0"},
    {"SpamBlocker", "UndisclosedRecipients", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicUndisclosedRecipients]); }, "3", "0"},
    {"SpamBlocker", "WebPopups", "Delete", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicWebPopups]); },
     "4", "0"},
    {"SpamBlocker", "WebIFrames", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicWebIFrames]); }, "1", "0"},
    {"SpamBlocker", "BadHTML", "Mark", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicBadHTML]); }, "2",
     "0"},
    {"SpamBlocker", "SuspiciousURL", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSuspiciousURL]); }, "3", "0"},
    {"SpamBlocker", "NonMatchURL", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicNonMatchURL]); }, "4", "0"},
    {"SpamBlocker", "Fonts", "Weight", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicFonts]); }, "1",
     "0"},
    {"SpamBlocker", "Base64", "Mark", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicBase64]); }, "2",
     "0"},
    {"SpamBlocker", "WebBugs", "Block", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicWebBugs]); }, "3",
     "0"},
    {"SpamBlocker", "ASCIIArtContentCheck", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicASCIIArt]); }, "4", "0"},
    {"SpamBlocker", "Images", "Weight", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImages]); }, "1",
     "0"},
    {"SpamBlocker", "ImageAttachments", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageAttachments]); }, "2", "0"},
    {"SpamBlocker", "ImageTypes", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageTypes]); }, "3", "0"},
    {"SpamBlocker", "ImageMaps", "Delete", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageMaps]); },
     "4", "0"},
    {"SpamBlocker", "ImagePNGOnly", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImagePNGOnly]); }, "1", "0"},
    {"SpamBlocker", "ImageGIFOnly", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageGIFOnly]); }, "2", "0"},
    {"SpamBlocker", "ImageJPGOnly", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageJPGOnly]); }, "3", "0"},
    {"SpamBlocker", "ImageRTFOnly", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicImageRTFOnly]); }, "4", "0"},
    {"SpamBlocker", "GappyText", "Weight", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicGappyText]); },
     "1", "0"},
    {"SpamBlocker", "NumberText", "Mark", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicNumberText]); },
     "2", "0"},
    {"SpamBlocker", "HashBuster", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicHashBuster]); }, "3", "0"},
    {"SpamBlocker", "Comments", "Delete", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicComments]); },
     "4", "0"},
    {"SpamBlocker", "HeaderSus", "Weight", [](const S& s) { return Show(s.Heuristics().actions[kHeuristicHeaderSus]); },
     "1", "0"},
    {"SpamBlocker", "SenderFromMatch", "Mark",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderFromMatch]); }, "2", "0"},
    {"SpamBlocker", "SenderFromMatchDomain", "Block",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderFromMatchDomain]); }, "3", "0"},
    {"SpamBlocker", "SenderFromMatchInt", "Delete",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderFromMatchInternal]); }, "4", "0"},
    {"SpamBlocker", "SenderFromMatchDomainInt", "Weight",
     [](const S& s) { return Show(s.Heuristics().actions[kHeuristicSenderFromMatchDomainInternal]); }, "1", "0"},
    {"SpamBlocker", "MaxSubjectSpaces", "12", [](const S& s) { return Show(s.Heuristics().maxSubjectSpaces); }, "12",
     "10"},
    {"SpamBlocker", "MaxSubjectNonAlpha", "14", [](const S& s) { return Show(s.Heuristics().maxSubjectNonAlpha); },
     "14", "10"},
    {"SpamBlocker", "StoreMarked", "1", [](const S& s) { return Show(s.Verdicts().storeMarked); }, "1", "0"},
    {"SpamBlocker", "SpamAction", "Forward+Store+Block+Delete",
     [](const S& s) { return Show(s.Verdicts().spamAction); }, "108", "18"},
    {"Directories", "JunkMail", "/var/junk/", [](const S& s) { return Show(s.Verdicts().junkFolder); }, "/var/junk/",
     ""},
    {"SpamBlocker", "MarkString", "[SPAM]", [](const S& s) { return Show(s.Verdicts().markString); }, "[SPAM]",
     "Potential SPAM:"},
    {"SpamBlocker", "SpamHeader", "x-spamheader", [](const S& s) { return Show(s.Verdicts().spamHeader); },
     "x-spamheader", ""},
    {"SpamBlocker", "SpamHeaderValue", "x-spamheadervalue",
     [](const S& s) { return Show(s.Verdicts().spamHeaderValue); }, "x-spamheadervalue", ""},
    {"SpamBlocker", "SpamHeaderReason", "x-reasonheader", [](const S& s) { return Show(s.Verdicts().reasonHeader); },
     "x-reasonheader", ""},
    {"SpamBlocker", "SpamHeaderReasonValue", "x-reasonheadervalue",
     [](const S& s) { return Show(s.Verdicts().reasonHeaderValue); }, "x-reasonheadervalue", ""},
    {"SpamBlocker", "SpamHeaderScore", "x-scoreheader", [](const S& s) { return Show(s.Verdicts().scoreHeader); },
     "x-scoreheader", ""},
    {"SpamBlocker", "SpamHeaderScoreValue", "x-scoreheadervalue",
     [](const S& s) { return Show(s.Verdicts().scoreHeaderValue); }, "x-scoreheadervalue", ""},
    {"SpamBlocker", "SpamHeaderScoreExt", "x-scoreextheader",
     [](const S& s) { return Show(s.Verdicts().scoreExtHeader); }, "x-scoreextheader", ""},
    {"SpamBlocker", "SpamHeaderScoreExtValue", "x-scoreextheadervalue",
     [](const S& s) { return Show(s.Verdicts().scoreExtHeaderValue); }, "x-scoreextheadervalue", ""},
    {"SpamBlocker", "ForwardTo", "spam@local.org", [](const S& s) { return Show(s.Verdicts().forwardTo); },
     "spam@local.org", ""},
    {"SpamBlocker", "ForwardTypes", "Marked+NotStored", [](const S& s) { return Show(s.Verdicts().forwardTypes); },
     "10", "0"},
    {"SpamBlocker", "AutoAllowedFrom", "1", [](const S& s) { return Show(s.Senders().autoAllowedFrom); }, "1", "0"},
    {"SpamBlocker", "AllowedFrom", "a@example.org, b@example.org",
     [](const S& s) { return Show(s.Senders().allowedSenders); }, "a@example.org|b@example.org", ""},
    {"SpamBlocker", "PurgeAllowedSenders", "0", [](const S& s) { return Show(s.Senders().purgeAllowedSenders); }, "0",
     "1"},
    {"SpamBlocker", "DisallowedFrom", "d@example.org", [](const S& s) { return Show(s.Senders().disallowedSenders); },
     "d@example.org", ""},
    {"SpamBlocker", "AlwaysAllowedIP", "192.0.2.7", [](const S& s) { return Show(s.Senders().alwaysAllowedIPs); },
     "192.0.2.7", ""},
    {"SpamBlocker", "RelayAllowIPs", "1", [](const S& s) { return Show(s.Senders().relayAllowedIPs); }, "10.1.1.1", ""},
    {"SMTPServer", "AllowedRelayIP", "10.1.1.1", [](const S& s) { return Show(s.Senders().relayAllowedIPs); },
     "10.1.1.1", ""},
    {"SpamBlocker", "OnlyCheckRecipients", "only@local.org",
     [](const S& s) { return Show(s.Senders().onlyCheckRecipients); }, "only@local.org", ""},
    {"SpamBlocker", "IgnoreRecipients", "ignore@local.org",
     [](const S& s) { return Show(s.Senders().ignoreRecipients); }, "ignore@local.org", ""},
    {"SpamBlocker", "AllowUnauthenticated", "1", [](const S& s) { return Show(s.Senders().allowUnauthenticated); }, "1",
     "0"},
    {"SpamBlocker", "BulkSenderDomains", "bulk.example", [](const S& s) { return Show(s.Senders().bulkSenderDomains); },
     "bulk.example",
     "amazonses.com|sendgrid.net|mcsv.net|mandrillapp.com|mailgun.org|sparkpostmail.com|facebookmail.com|linkedin.com|"
     "bounces.google.com"},
    {"SpamBlocker", "MobileDomain", "mobile.example", [](const S& s) { return Show(s.Senders().mobileDomain); },
     "mobile.example", "mymetropcs.com"},
    {"SpamBlocker", "VendorDomain", "vendor.example", [](const S& s) { return Show(s.Senders().vendorDomain); },
     "vendor.example", ""},
    {"SpamBlocker", "MaxSize", "100", [](const S& s) { return Show(s.maxSizeBytes); }, "102400", "0"},
    {"SpamBlocker", "MaxUpTo", "50", [](const S& s) { return Show(s.maxUpToBytes); }, "51200", "0"},
    {"SpamBlocker", "Alert", "1", [](const S& s) { return Show(s.Quarantine().quarantineAlert); }, "1", "0"},
    {"SpamBlocker", "AlertAfter", "500", [](const S& s) { return Show(s.Quarantine().quarantineAlertAfter); }, "500",
     "1000"},
    {"SpamBlocker", "SpamMarkThreshold", "60", [](const S& s) { return Show(s.Patterns().markThreshold); }, "60", "75"},
    {"SpamBlocker", "PatternMatchThreshold", "70", [](const S& s) { return Show(s.Patterns().blockThreshold); }, "70",
     "80"},
    {"SpamBlocker", "SpamDeleteThreshold", "90", [](const S& s) { return Show(s.Patterns().deleteThreshold); }, "90",
     "95"},
    {"SpamBlocker", "SenderBayes", "Custom", [](const S& s) { return Show(s.Patterns().senderMatching); }, "3", "0"},
    {"SpamBlocker", "SenderBayesThreshold", "66", [](const S& s) { return Show(s.Patterns().senderMatchThreshold); },
     "66", "0"},
    {"SpamBlocker", "ContentBayes", "Strict", [](const S& s) { return Show(s.Patterns().contentMatching); }, "4", "0"},
    {"SpamBlocker", "ContentBayesThreshold", "77", [](const S& s) { return Show(s.Patterns().contentMatchThreshold); },
     "77", "0"},
    {"SpamBlocker", "PatternMatchEnable", "1", [](const S& s) { return Show(s.Patterns().patternMatch); }, "1", "1"},
    {"SpamBlocker", "AutoRetrainJunk", "1", [](const S& s) { return Show(s.Patterns().autoRetrainJunk); }, "1", "0"},
    {"SpamBlocker", "AutoRetrainNonJunk", "1", [](const S& s) { return Show(s.Patterns().autoRetrainNonJunk); }, "1",
     "0"},
    {"SpamBlocker", "PatternMatchWords", "30", [](const S& s) { return Show(s.Patterns().patternMatchWords); }, "30",
     "45"},
    {"SpamBlocker", "PatternMatchTrainingDays", "2",
     [](const S& s) { return Show(s.Patterns().patternTrainingAgeSeconds); }, "172800", "0"},
    {"SpamBlocker", "PatternMatchActionPornography", "None",
     [](const S& s) { return Show(s.Patterns().categoryActions[0]); }, "0", "2"},
    {"SpamBlocker", "PatternMatchActionAsian", "Weight",
     [](const S& s) { return Show(s.Patterns().categoryActions[1]); }, "1", "2"},
    {"SpamBlocker", "PatternMatchActionBeauty", "Block",
     [](const S& s) { return Show(s.Patterns().categoryActions[2]); }, "3", "2"},
    {"SpamBlocker", "PatternMatchActionCompetitions", "Delete",
     [](const S& s) { return Show(s.Patterns().categoryActions[3]); }, "4", "2"},
    {"SpamBlocker", "PatternMatchActionCreditFinanceLoans", "None",
     [](const S& s) { return Show(s.Patterns().categoryActions[4]); }, "0", "2"},
    {"SpamBlocker", "PatternMatchActionFinancePhishing", "Weight",
     [](const S& s) { return Show(s.Patterns().categoryActions[5]); }, "1", "2"},
    {"SpamBlocker", "PatternMatchActionFinancePumpNDump", "Block",
     [](const S& s) { return Show(s.Patterns().categoryActions[6]); }, "3", "2"},
    {"SpamBlocker", "PatternMatchActionFinanceScams", "Delete",
     [](const S& s) { return Show(s.Patterns().categoryActions[7]); }, "4", "2"},
    {"SpamBlocker", "PatternMatchActionFinanceWorkFromHome", "None",
     [](const S& s) { return Show(s.Patterns().categoryActions[8]); }, "0", "2"},
    {"SpamBlocker", "PatternMatchActionFreeStuffOffers", "Weight",
     [](const S& s) { return Show(s.Patterns().categoryActions[9]); }, "1", "2"},
    {"SpamBlocker", "PatternMatchActionMoneyMaking", "Block",
     [](const S& s) { return Show(s.Patterns().categoryActions[10]); }, "3", "2"},
    {"SpamBlocker", "PatternMatchActionHealth", "Delete",
     [](const S& s) { return Show(s.Patterns().categoryActions[11]); }, "4", "2"},
    {"SpamBlocker", "PatternMatchActionBusinessMarketing", "None",
     [](const S& s) { return Show(s.Patterns().categoryActions[12]); }, "0", "2"},
    {"SpamBlocker", "PatternMatchActionSinglesDating", "Weight",
     [](const S& s) { return Show(s.Patterns().categoryActions[13]); }, "1", "2"},
    {"SpamBlocker", "PatternMatchActionPharmacological", "Block",
     [](const S& s) { return Show(s.Patterns().categoryActions[14]); }, "3", "2"},
    {"SpamBlocker", "PatternMatchActionRecruitment", "Delete",
     [](const S& s) { return Show(s.Patterns().categoryActions[15]); }, "4", "2"},
    {"SpamBlocker", "PatternMatchActionPrivacy", "None",
     [](const S& s) { return Show(s.Patterns().categoryActions[16]); }, "0", "2"},
    {"SpamBlocker", "PatternMatchActionSalesSavings", "Weight",
     [](const S& s) { return Show(s.Patterns().categoryActions[17]); }, "1", "2"},
    {"SpamBlocker", "WebUIEnable", "1", [](const S& s) { return Show(s.Quarantine().webUI); }, "1", "0"},
    {"SpamBlocker", "WebUIFormat", "compact", [](const S& s) { return Show(s.Quarantine().webUIFormat); }, "compact",
     ""},
    {"SpamBlocker", "WebUILog", "1", [](const S& s) { return Show(s.Quarantine().webUILog); }, "1", "0"},
    {"SpamBlocker", "WebUIResendMarked", "1", [](const S& s) { return Show(s.Quarantine().webUIResendMarked); }, "1",
     "0"},
    {"SpamBlocker", "ChallengeEnable", "1", [](const S& s) { return Show(s.Challenge().enabled); }, "1", "0"},
    {"SpamBlocker", "ChallengeSender", "challenge@local.org", [](const S& s) { return Show(s.Challenge().sender); },
     "challenge@local.org", ""},
    {"SpamBlocker", "ChallengeSenderDelete", "1", [](const S& s) { return Show(s.Challenge().deleteSenderMail); }, "1",
     "0"},
    {"SpamBlocker", "ChallengeServer", "1", [](const S& s) { return Show(s.Challenge().host); }, "challenge.example",
     ""},
    {"SpamBlocker", "ChallengeHost", "challenge.example", [](const S& s) { return Show(s.Challenge().host); },
     "challenge.example", ""},
    {"SpamBlocker", "ChallengePort", "8080", [](const S& s) { return Show(s.Challenge().port); }, "8080", "0"},
    {"SpamBlocker", "ChallengeSubject", "Prove it", [](const S& s) { return Show(s.Challenge().subject); }, "Prove it",
     ""},
    {"SpamBlocker", "ChallengeWhitelist", "OutboundList", [](const S& s) { return Show(s.Challenge().whitelist); }, "1",
     "2"},
    {"SpamBlocker", "ChallengeInterval", "5", [](const S& s) { return Show(s.Challenge().intervalSeconds); }, "300",
     "3600"},
    {"SpamBlocker", "WebUIAlertUsers", "1", [](const S& s) { return Show(s.Quarantine().alertUsers); }, "1", "0"},
    {"SpamBlocker", "WebUIAlertUsersAfter", "3", [](const S& s) { return Show(s.Quarantine().alertUsersAfter); }, "3",
     "10"},
    {"SpamBlocker", "WebUIAlertUsersAge", "2", [](const S& s) { return Show(s.Quarantine().alertUsersAgeSeconds); },
     "7200", "86400"},
    {"SpamBlocker", "WebUIAlertInterval", "6", [](const S& s) { return Show(s.Quarantine().alertIntervalSeconds); },
     "21600", "86400"},
    {"Administrator", "Password", "adminpass", [](const S& s) { return Show(s.Quarantine().administratorPassword); },
     "adminpass", ""},
};

// The SMTP server's sender lists stand for the blocker's own when set.
const KeyRow kSMTPServerSenderKeys[] = {
    {"SMTPServer", "AutoAllowedFrom", "0", [](const S& s) { return Show(s.Senders().autoAllowedFrom); }, "0", "0"},
    {"SMTPServer", "AllowedFrom", "s@example.org", [](const S& s) { return Show(s.Senders().allowedSenders); },
     "s@example.org", ""},
    {"SMTPServer", "DisallowedFrom", "", [](const S& s) { return Show(s.Senders().disallowedSenders); }, "", ""},
};

// A configuration file of the rows' values, each section's keys in its block.
std::string ConfigText(std::initializer_list<std::span<const KeyRow>> tables)
{
    // The outer map goes by section and the inner one by key name. Rows of one section need not
    // stand together in the tables: the SMTPServer rows are spread among the SpamBlocker ones, and
    // this gathers them under one heading.
    std::map<std::string, std::map<std::string, std::string>> sections;
    // The tables are taken in the order given, and a later row with the same section and name
    // replaces the earlier value. The same name in another section is a separate key, so
    // AllowedFrom of SpamBlocker and AllowedFrom of SMTPServer both reach the text.
    for (std::span<const KeyRow> table : tables)
        for (const KeyRow& row : table)
            sections[row.section][row.name] = row.value;
    std::string text;
    // The maps iterate in sorted order, so the text does not follow the order of the rows. A row
    // therefore cannot rely on its key being read after the key above it.
    for (const auto& [section, keys] : sections) {
        text += "[" + section + "]\n";
        // A row with an empty value still gets its line, as in DisallowedFrom= with nothing after
        // the sign. That keeps a key set to nothing distinct from a key that is absent, a
        // difference the SMTP server's sender lists depend on.
        for (const auto& [name, value] : keys)
            text += name + "=" + value + "\n";
    }
    return text;
}

// Loads the descriptor once and shares it between the tests, while Read builds a new configuration
// and new settings for each call. Values set in one case therefore cannot carry over to the next,
// and a test may call Read as often as it needs.
class SpamBlockerSettingsTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the fixture, so the descriptor is filled
    // by the time Read hands over its root. ASSERT_TRUE returns from the function on failure,
    // which is why it needs a function returning void.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadShippedDescriptor(descriptor)); }

    // The settings read from a configuration file of text.
    static CSpamBlockerSettings Read(const std::string& text)
    {
        // The configuration is local and is destroyed on return, so the checks in the tests run on
        // settings that have outlived the CConfig they were read from.
        CConfig config;
        // LoadText has to return 0 here. An ASSERT macro cannot be used in a function that returns
        // a value, so a failed load is recorded with the offending text and reading goes on.
        // Mismatches reported after such a failure may be no more than its consequence.
        EXPECT_EQ(config.LoadText(text.c_str()), 0) << text;
        CSpamBlockerSettings settings;
        // The settings come from the configuration and the descriptor together. The expected
        // defaults in this file thus belong to the shipped descriptor as well as to the reading
        // code, and a changed default in either can make these tests fail.
        settings.Read(config, descriptor.root);
        return settings;
    }

    // Static because SetUpTestSuite is static and runs before a fixture object exists, and because
    // GoogleTest makes a new fixture object for each test, which would otherwise need to load the
    // descriptor again.
    static CXMLDocument descriptor;
};

// A static data member that is not inline needs this one definition outside the class. It starts
// default-constructed and gets its content from LoadShippedDescriptor in SetUpTestSuite.
CXMLDocument SpamBlockerSettingsTest::descriptor;

// Turns the whole table into one configuration, reads it once and then runs each getter on the
// same settings. A setting that is kept only beside another, such as the honeypot addresses beside
// Honeypot=1, is thereby tested with its switch on.
TEST_F(SpamBlockerSettingsTest, EveryKeySetIsReadIntoItsSetting)
{
    const CSpamBlockerSettings settings = Read(ConfigText({kEveryKey}));
    // EXPECT_EQ does not stop the loop, so one run lists each row that differs, with its section,
    // key and value to find it by. row.get returns a std::string, which makes this a comparison of
    // text and not of pointers.
    for (const KeyRow& row : kEveryKey)
        EXPECT_EQ(row.get(settings), row.whenSet) << row.section << ":" << row.name << "=" << row.value;

    const CSpamBlockerSettings smtp = Read(ConfigText({kEveryKey, kSMTPServerSenderKeys}));
    for (const KeyRow& row : kSMTPServerSenderKeys)
        EXPECT_EQ(row.get(smtp), row.whenSet) << row.section << ":" << row.name << "=" << row.value;
}

// Runs the getters of both tables against settings read with no key set, so a new row needs a
// correct whenUnset even when its author cares about the set value alone.
TEST_F(SpamBlockerSettingsTest, NoKeySetGivesTheDefaults)
{
    // A lone section heading gives the loader valid text without setting a key.
    const CSpamBlockerSettings settings = Read("[SpamBlocker]\n");
    // The tables are turned into spans by hand because bare arrays in a braced list would decay to
    // pointers and lose their lengths. The spans refer to the static tables and copy no rows.
    for (std::span<const KeyRow> table :
         {std::span<const KeyRow>(kEveryKey), std::span<const KeyRow>(kSMTPServerSenderKeys)})
        for (const KeyRow& row : table)
            EXPECT_EQ(row.get(settings), row.whenUnset) << row.section << ":" << row.name;
}

// Repeats the defaults that matter most as typed checks, apart from the table. Changing one of
// them on purpose means changing it here and in the whenUnset column of kEveryKey.
TEST_F(SpamBlockerSettingsTest, DefaultsFetchNothingChallengeNobodyAndForwardNothing)
{
    const CSpamBlockerSettings settings = Read("[SpamBlocker]\n");
    EXPECT_FALSE(settings.Updates().enabled);
    EXPECT_EQ(settings.Updates().host, "");
    EXPECT_FALSE(settings.Challenge().enabled);
    // An empty address is the default for forwarding; the table expects ForwardTypes to be 0 at
    // the same time.
    EXPECT_EQ(settings.Verdicts().forwardTo, "");
    EXPECT_FALSE(settings.Honeypot().enabled);
    EXPECT_FALSE(settings.Links().urlDownload);
    EXPECT_FALSE(settings.Geolocation().geolocate);
    EXPECT_FALSE(settings.Geolocation().urlGeolocate);
    EXPECT_FALSE(settings.Quarantine().alertUsers);
    EXPECT_TRUE(settings.Links().urlZones.empty());
    // Verdicts only mark: blocking and deleting are off until enabled.
    EXPECT_EQ(settings.Verdicts().spamAction, kSpamLogVerdicts | kSpamMarkEnabled);
    EXPECT_EQ(settings.Verdicts().markString, "Potential SPAM:");
    // The three scores already rise from mark to delete (75, 80, 95), so keeping the thresholds in
    // order leaves the defaults as they are.
    EXPECT_EQ(settings.Patterns().markThreshold, 75);
    EXPECT_EQ(settings.Patterns().blockThreshold, 80);
    EXPECT_EQ(settings.Patterns().deleteThreshold, 95);
    // Walks the whole of actions and not the rows of kEveryKey, so a heuristic added without a row
    // in the table is still held to the default of no action.
    for (int32_t action : settings.Heuristics().actions)
        EXPECT_EQ(action, kSpamActionNone);
    // The period is kept in seconds: 4 * 3600 = 14400, the same number that the table gives for an
    // unset UpdateInterval.
    EXPECT_EQ(settings.Updates().period, 4 * 3600);
}

// Checks the converter settings twice: first the defaults, then values at the edges, where some
// are kept as given and others are raised to a lower limit.
TEST_F(SpamBlockerSettingsTest, ThePdfConverterAndItsLimits)
{
    const CSpamBlockerSettings defaults = Read("[SpamBlocker]\n");
    EXPECT_EQ(defaults.Attachments().pdfConverter, "/usr/bin/pdftotext");
    EXPECT_EQ(defaults.Attachments().pdfConverterSeconds, 30);
    EXPECT_EQ(defaults.Attachments().pdfConverterCPUSeconds, 10);
    // Memory and extract size are configured in units of 1048576 bytes and stored in bytes, so 512
    // is the 536870912 of the table and the 16 below is its 16777216.
    EXPECT_EQ(defaults.Attachments().pdfConverterMemoryBytes, 512 * 1048576LL);
    EXPECT_EQ(defaults.Attachments().attachmentExtractBytes, 16 * 1048576LL);
    // An empty program, a time of 0 and a memory of 1 are the edge cases. A CPU time of 2 and an
    // extract size of 3 are ordinary values beside them and must come through without being
    // raised.
    const CSpamBlockerSettings set =
        Read("[SpamBlocker]\nSpamPDFConverter=\nSpamPDFConverterTime=0\nSpamPDFConverterCPU=2\n"
             "SpamPDFConverterMemory=1\nSpamAttachmentExtractSize=3\n");
    // A key set to nothing stays empty and does not fall back to /usr/bin/pdftotext. This lets a
    // configuration turn the converter off, since PdfToText with an empty program returns false
    // and keeps the bytes.
    EXPECT_EQ(set.Attachments().pdfConverter, "");
    // A time of 0 is raised to 1 second, neither kept as 0 nor replaced by the default of 30.
    EXPECT_EQ(set.Attachments().pdfConverterSeconds, 1);
    EXPECT_EQ(set.Attachments().pdfConverterCPUSeconds, 2);
    // A memory of 1 is raised to 16, so the setting holds 16777216 bytes. The 64 in kEveryKey lies
    // above that limit and comes through as 67108864.
    EXPECT_EQ(set.Attachments().pdfConverterMemoryBytes, 16 * 1048576LL);
    EXPECT_EQ(set.Attachments().attachmentExtractBytes, 3 * 1048576LL);
}

// Gives the three scores in orders that contradict each other and checks that the settings bring
// them to mark <= block <= delete by lowering the scores that are too high.
TEST_F(SpamBlockerSettingsTest, ThresholdsAreKeptInOrderMarkBlockDelete)
{
    // The first line holds the configured scores and the second the expected ones. The third score
    // is called remove because delete is a C++ keyword.
    struct Case {
        int mark, block, remove;
        int wantMark, wantBlock, wantDelete;
    } cases[] = {
        {75, 80, 95, 75, 80, 95},
        {90, 95, 80, 80, 80, 80},  // a delete score of 80 must block and mark too
        {96, 80, 95, 80, 80, 95},
        {70, 99, 90, 70, 90, 90},
    };
    // Block is limited by delete, and then mark by block. For 90, 95, 80 block falls to 80 and
    // mark follows it. For 96, 80, 95 block stays at 80 and mark falls from 96 to 80. For 70, 99,
    // 90 block falls to 90, while mark at 70 is already below it. The delete score keeps its
    // configured value in these cases.
    for (const Case& c : cases) {
        // The key for the block score is PatternMatchThreshold, which unlike the other two does
        // not name its action.
        const CSpamBlockerSettings settings =
            Read("[SpamBlocker]\nSpamMarkThreshold=" + std::to_string(c.mark) + "\nPatternMatchThreshold=" +
                 std::to_string(c.block) + "\nSpamDeleteThreshold=" + std::to_string(c.remove) + "\n");
        // The three configured scores are printed with a failure, because the expected value alone
        // does not identify the case: 80 is wanted as the mark score in two of them.
        EXPECT_EQ(settings.Patterns().markThreshold, c.wantMark) << c.mark << " " << c.block << " " << c.remove;
        EXPECT_EQ(settings.Patterns().blockThreshold, c.wantBlock) << c.mark << " " << c.block << " " << c.remove;
        EXPECT_EQ(settings.Patterns().deleteThreshold, c.wantDelete) << c.mark << " " << c.block << " " << c.remove;
    }
}

// Covers the five choices of the sender and content matchers and the threshold that goes with each
// choice.
TEST_F(SpamBlockerSettingsTest, MatcherChoicesGiveTheirThresholds)
{
    // The threshold keys are set to 70 in all the cases. Off, On and Cautious must still give 0,
    // 49 and 55, which shows that they ignore the configured number, while Custom and Strict must
    // give 70.
    struct Case {
        const char* choice;
        int wantChoice;
        int wantThreshold;
    } cases[] = {{"Off", 0, 0}, {"On", 1, 49}, {"Cautious", 2, 55}, {"Custom", 3, 70}, {"Strict", 4, 70}};
    for (const Case& c : cases) {
        // Both matchers get the same choice and the same number in one configuration, so a case
        // fails if the two are read by different rules.
        const CSpamBlockerSettings settings = Read(std::string("[SpamBlocker]\nSenderBayes=") + c.choice +
                                                   "\nSenderBayesThreshold=70\nContentBayes=" + c.choice +
                                                   "\nContentBayesThreshold=70\n");
        // Custom and Strict end with the same threshold, so the stored choice, 3 or 4, is what
        // tells them apart here.
        EXPECT_EQ(settings.Patterns().senderMatching, c.wantChoice) << c.choice;
        EXPECT_EQ(settings.Patterns().senderMatchThreshold, c.wantThreshold) << c.choice;
        EXPECT_EQ(settings.Patterns().contentMatching, c.wantChoice) << c.choice;
        EXPECT_EQ(settings.Patterns().contentMatchThreshold, c.wantThreshold) << c.choice;
    }
}

// One key gives two periods: UpdateInterval in hours becomes the update period in seconds, and the
// file refresh period is a quarter of it.
TEST_F(SpamBlockerSettingsTest, UpdateIntervalGivesTheUpdateAndFileRefreshPeriods)
{
    // The hours are text because they are pasted into the configuration as they are. An interval
    // of 0 or -5 is raised to one hour, which gives the same 3600 and 900 as an interval of 1. An
    // interval of 6 gives 6 * 3600 = 21600 and 21600 / 4 = 5400.
    struct Case {
        const char* hours;
        int period, refresh;
    } cases[] = {{"0", 3600, 900}, {"-5", 3600, 900}, {"1", 3600, 900}, {"6", 21600, 5400}};
    for (const Case& c : cases) {
        const CSpamBlockerSettings settings = Read(std::string("[SpamBlocker]\nUpdateInterval=") + c.hours + "\n");
        // Without the lower limit, -5 would come out as a negative period and 0 as no wait between
        // updates.
        EXPECT_EQ(settings.Updates().period, c.period) << c.hours;
        EXPECT_EQ(settings.Updates().fileRefreshPeriod, c.refresh) << c.hours;
    }
}

// Reads the same blocker lists three times, with the SMTP server's lists absent, set to nothing,
// and set to an address, to show that being set is what counts and not having content.
TEST_F(SpamBlockerSettingsTest, TheSMTPServerSenderListsStandForTheBlockersOwnWhenSetEvenEmpty)
{
    // The text begins with its own section heading, so it can be put after an [SMTPServer] block
    // below without its keys falling into that section.
    const std::string own = "[SpamBlocker]\nAllowedFrom=a@example.org,b@example.org\nDisallowedFrom=x@example.org\n";
    const CSpamBlockerSettings unset = Read(own);
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping:
    // without them the comma between the two addresses would split the macro's arguments.
    EXPECT_EQ(unset.Senders().allowedSenders, (std::vector<std::string> {"a@example.org", "b@example.org"}));
    EXPECT_EQ(unset.Senders().disallowedSenders, (std::vector<std::string> {"x@example.org"}));

    // Both SMTP keys are present without a value. The lists must come out empty even though the
    // blocker's own lists still hold addresses in the same configuration, so falling back to them
    // on an empty value would be wrong.
    const CSpamBlockerSettings emptySet = Read("[SMTPServer]\nAllowedFrom=\nDisallowedFrom=\n" + own);
    EXPECT_TRUE(emptySet.Senders().allowedSenders.empty());
    EXPECT_TRUE(emptySet.Senders().disallowedSenders.empty());

    const CSpamBlockerSettings smtpList = Read("[SMTPServer]\nAllowedFrom=c@example.org\n" + own);
    EXPECT_EQ(smtpList.Senders().allowedSenders, (std::vector<std::string> {"c@example.org"}));
}

// Checks the results by the named constants where kEveryKey uses bare numbers, so that the two tie
// the names to their values, such as kSpamActionBlock to 3 and kSpamActionAllow to 5.
TEST_F(SpamBlockerSettingsTest, ChoicesAreMappedToActionsAndZonesSplit)
{
    // Honeypot=1 has to be set for the honeypot addresses to be kept. DNSURLBlock stands before
    // DNSURLAllow and mixes + and | as separators, so the zone checks below cover both the
    // splitting and the order of the list.
    const CSpamBlockerSettings settings =
        Read("[SpamBlocker]\nHoneypot=1\nHoneypotSbj=Mark\nHoneypotImg=Block\nHoneypotIP=Delete\nHoneypotCnt=None\n"
             "HoneypotEmail=Delete\nHoneypotAddresses=trap@local.org, bait@local.org\n"
             "SpamNDREnable=1\nSpamNDRAction=None\n"
             "DNSURLBlock=one.example+two.example|three.example\nDNSURLAllow=white.example\n"
             "SpamURLDownload=1\nSpamURLDownloadCache=0\nSpamURLDownloadExpiry=2\n"
             "SpamAction=Store+Block\nStoreMarked=0\n");
    EXPECT_EQ(settings.Honeypot().subjectAction, kSpamActionMark);
    EXPECT_EQ(settings.Honeypot().imageAction, kSpamActionBlock);
    EXPECT_EQ(settings.Honeypot().ipAction, kSpamActionDelete);
    // None is a choice in its own right and must give no action, also when it is written out and
    // not left to the default.
    EXPECT_EQ(settings.Honeypot().contentAction, kSpamActionNone);
    EXPECT_EQ(settings.Honeypot().mailAction, kSpamActionDelete);
    // The configured list has a space after its comma. The second address must come out without
    // it, since the items are compared exactly.
    EXPECT_EQ(settings.Honeypot().addresses, (std::vector<std::string>{"trap@local.org", "bait@local.org"}));
    EXPECT_EQ(settings.Backscatter().action, kSpamActionNone);
    // Four zones are expected, one allowed and three blocked. This is an ASSERT because the lines
    // below index up to 3 and would read past the end of a shorter list.
    ASSERT_EQ(settings.Links().urlZones.size(), 4u);
    // The allowed zone comes first although its key follows DNSURLBlock in the text: the list is
    // ordered by action and not by position in the configuration.
    EXPECT_EQ(settings.Links().urlZones[0].zone, "white.example");
    EXPECT_EQ(settings.Links().urlZones[0].action, kSpamActionAllow);
    // Index 3 is the last of the three blocked zones. Finding three.example alone there shows that
    // | was taken as a separator just as + was.
    EXPECT_EQ(settings.Links().urlZones[3].zone, "three.example");
    EXPECT_EQ(settings.Links().urlZones[3].action, kSpamActionBlock);
    EXPECT_EQ(settings.Links().urlDownloadCacheBytes, 24 * 1048576LL);  // 0 keeps the default
    // The expiry is configured in days and stored in seconds: 2 * 86400 = 172800.
    EXPECT_EQ(settings.Links().urlDownloadExpirySeconds, 2 * 86400LL);
    // The comparison is exact, so the configured choices replace the default flags: logging
    // verdicts and marking, which are on when SpamAction is unset, must be off here.
    EXPECT_EQ(settings.Verdicts().spamAction, kSpamStoreBlocked | kSpamBlockEnabled);
    // The JunkMail directory is not set in this configuration, yet a folder is expected beside the
    // Store choice. With no key set at all, the table expects this setting to be empty.
    EXPECT_EQ(settings.Verdicts().junkFolder, "./junkmail/");

    // Without the honeypot its addresses are not local: none are kept.
    EXPECT_TRUE(Read("[SpamBlocker]\nHoneypotAddresses=trap@local.org\n").Honeypot().addresses.empty());
}

}  // namespace
