#include "spam/spam_blocker_settings.h"

#include "core/config/config.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/binstr.h"
#include "foundation/text/string_trim.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <memory>

namespace {

struct HeuristicKey {
    SpamHeuristic test;
    CConfigKey key;
};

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
static_assert(std::size(kHeuristicKeys) == kHeuristicCount);

struct CategoryKey {
    CConfigKey key;
    const char* category;
};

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

constexpr ZoneKey kZoneKeys[] = {
    {ConfigKey("spamblocker:dnsurlweight"), kSpamActionWeight}, {ConfigKey("spamblocker:dnsurlallow"), kSpamActionAllow},
    {ConfigKey("spamblocker:dnsurlmark"), kSpamActionMark},     {ConfigKey("spamblocker:dnsurlblock"), kSpamActionBlock},
    {ConfigKey("spamblocker:dnsurldelete"), kSpamActionDelete},
};

constexpr CConfigKey kExpressionActionKeys[kUpdateFileCount] = {
    ConfigKey("spamblocker:disallowexpressionsurlcheck"), ConfigKey("spamblocker:disallowexpressionscontentcheck"),
    ConfigKey("spamblocker:disallowexpressionssubjectcheck"), ConfigKey("spamblocker:disallowexpressionsfromcheck")};

constexpr int32_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;

// The typed reads, each giving the descriptor's default for a key not set.
class CSettingsReader {
public:
    CSettingsReader(const CConfig& config, CXMLElement* root) : config(config), root(root) {}

    bool Flag(CConfigKey key) const
    {
        int32_t value = 0;
        config.GetBool(root, key, &value);
        return value != 0;
    }
    int32_t Number(CConfigKey key) const
    {
        int32_t value = 0;
        config.GetInt(root, key, &value);
        return value;
    }
    int32_t Choice(CConfigKey key) const
    {
        int32_t value = 0;
        config.GetChoice(root, key, &value);
        return value;
    }
    uint32_t Flags(CConfigKey key) const
    {
        uint32_t value = 0;
        config.GetFlags(root, key, &value);
        return value;
    }
    std::string Text(CConfigKey key) const { return config.GetStringValue(root, key); }
    // The items, each trimmed; empty ones left out.
    std::vector<std::string> List(CConfigKey key) const
    {
        CSZList* read = nullptr;
        config.GetList(root, key, &read);
        std::unique_ptr<CSZList> list(read);
        std::vector<std::string> items;
        for (int32_t i = 0; list && i < list->count; ++i) {
            const std::string_view item = TrimmedView(list->GetItem(i) ? list->GetItem(i) : "");
            if (!item.empty())
                items.emplace_back(item);
        }
        return items;
    }
    // Whether the configuration file sets the key (an empty value counts).
    bool IsSet(CConfigKey key) const
    {
        CStr value;
        return config.GetString(root, key, value) == 0;
    }

private:
    const CConfig& config;
    CXMLElement* root;
};

// A bee action's stored word: 1 mark, 2 block, 3 delete, anything else none.
int32_t HoneypotBeeAction(int32_t index)
{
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

// The zone names of text, separated by commas, blanks, "+", "|", "/" or "\".
void AddZones(const std::string& text, int32_t action, std::vector<SpamURLZone>& zones)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find_first_of(", +|/\\", at), text.size());
        if (end > at)
            zones.push_back(SpamURLZone{text.substr(at, end - at), action});
        at = end + 1;
    }
}

// The n-gram matcher threshold of a choice: 3 and 4 keep the configured one,
// 2 (cautious) is 55, any other 49.
int32_t MatcherThreshold(int32_t choice, int32_t configured)
{
    if (choice == 3 || choice == 4)
        return configured;
    return choice == 2 ? 55 : 49;
}

}  // namespace

const char* CSpamBlockerSettings::CategoryName(int index)
{
    return index >= 0 && index < kSpamCategoryKeyCount ? kCategoryKeys[index].category : "";
}

const char* CSpamBlockerSettings::HeuristicKeyText(int index)
{
    for (const auto& entry : kHeuristicKeys)
        if (entry.test == index)
            return entry.key.Text();
    return "";
}

void CSpamBlockerSettings::Read(const CConfig& config, CXMLElement* root)
{
    const CSettingsReader read(config, root);

    updates = read.Flag(ConfigKey("spamblocker:updates"));
    senderIPFromReceived = read.Flag(ConfigKey("smtpserver:ipmime"));
    if (updates) {
        updateHost = read.Text(ConfigKey("spamblocker:updatehost"));
        updatePort = read.Number(ConfigKey("spamblocker:updateport"));
    }
    for (int file = 0; file < kUpdateFileCount; ++file)
        expressionActions[file] = read.Choice(kExpressionActionKeys[file]);

    geolocate = read.Flag(ConfigKey("spamblocker:geolocate"));
    if (geolocate) {
        geolocateMismatchAction = read.Choice(ConfigKey("spamblocker:geolocatesendermismatch"));
        geolocateWhiteIPs = read.List(ConfigKey("spamblocker:geolocatewhiteip"));
        geolocateCountries[0] = read.List(ConfigKey("spamblocker:geolocateweight"));
        geolocateCountries[1] = read.List(ConfigKey("spamblocker:geolocateblk"));
        geolocateCountries[2] = read.List(ConfigKey("spamblocker:geolocatedel"));
    }
    urlGeolocate = read.Flag(ConfigKey("spamblocker:urlgeolocate"));
    if (urlGeolocate) {
        urlGeolocateMismatchAction = read.Choice(ConfigKey("spamblocker:urlgeolocatemismatch"));
        urlGeolocateFailAction = read.Choice(ConfigKey("spamblocker:urlgeolocatefail"));
        urlWhiteHosts = read.List(ConfigKey("spamblocker:spamurlwhitehosts"));
        urlGeolocateCountries[0] = read.List(ConfigKey("spamblocker:urlgeolocateweight"));
        urlGeolocateCountries[1] = read.List(ConfigKey("spamblocker:urlgeolocateblk"));
        urlGeolocateCountries[2] = read.List(ConfigKey("spamblocker:urlgeolocatedel"));
    }

    honeypot = read.Flag(ConfigKey("spamblocker:honeypot"));
    honeypotAddresses.clear();
    if (honeypot) {
        honeypotDelete = read.Flag(ConfigKey("spamblocker:honeypotdelete"));
        honeypotSent = read.Flag(ConfigKey("spamblocker:honeypotsent"));
        honeypotSubjectAction = HoneypotBeeAction(read.Choice(ConfigKey("spamblocker:honeypotsbj")));
        honeypotImageAction = HoneypotBeeAction(read.Choice(ConfigKey("spamblocker:honeypotimg")));
        honeypotIPAction = HoneypotBeeAction(read.Choice(ConfigKey("spamblocker:honeypotip")));
        honeypotContentAction = HoneypotBeeAction(read.Choice(ConfigKey("spamblocker:honeypotcnt")));
        const int32_t email = read.Choice(ConfigKey("spamblocker:honeypotemail"));
        honeypotEmailAction = email == 0 ? kSpamActionBlock : email == 1 ? kSpamActionDelete : email;
        honeypotAddresses = read.List(ConfigKey("spamblocker:honeypotaddresses"));
        honeypotExcludeIPs = read.List(ConfigKey("spamblocker:honeypotexcludeips"));
    }

    urlDownload = read.Flag(ConfigKey("spamblocker:spamurldownload"));
    if (urlDownload) {
        urlDownloadContentPhrase = read.Flag(ConfigKey("spamblocker:spamurldownloadcontentphrase"));
        urlDownloadFailAction = read.Choice(ConfigKey("spamblocker:spamurldownloadfail"));
        const int32_t megabytes = read.Number(ConfigKey("spamblocker:spamurldownloadcache"));
        const int32_t days = read.Number(ConfigKey("spamblocker:spamurldownloadexpiry"));
        urlDownloadCacheBytes = (megabytes > 0 ? megabytes : 24) * 1048576LL;
        urlDownloadExpirySeconds = (days > 0 ? days : 7) * 86400LL;
    }

    pdfConverter = read.Text(ConfigKey("spamblocker:spampdfconverter"));
    pdfConverterSeconds = std::max<int32_t>(1, read.Number(ConfigKey("spamblocker:spampdfconvertertime")));
    pdfConverterCPUSeconds = std::max<int32_t>(1, read.Number(ConfigKey("spamblocker:spampdfconvertercpu")));
    pdfConverterMemoryBytes =
        std::max<int32_t>(16, read.Number(ConfigKey("spamblocker:spampdfconvertermemory"))) * 1048576LL;
    attachmentExtractBytes =
        std::max<int32_t>(1, read.Number(ConfigKey("spamblocker:spamattachmentextractsize"))) * 1048576LL;

    ndrCheck = read.Flag(ConfigKey("spamblocker:spamndrenable"));
    if (ndrCheck) {
        ndrAlias = read.Flag(ConfigKey("spamblocker:spamndralias"));
        ndrWild = read.Flag(ConfigKey("spamblocker:spamndrwild"));
        ndrSenderNotAllowed = read.Flag(ConfigKey("spamblocker:spamndrsendernotwhitelisted"));
        ndrAddresses = read.List(ConfigKey("spamblocker:spamndraddresses"));
        const int32_t action = read.Choice(ConfigKey("spamblocker:spamndraction"));
        ndrAction = action == 0 ? kSpamActionBlock : action == 1 ? kSpamActionDelete : kSpamActionNone;
    }

    urlZones.clear();
    for (const ZoneKey& zoneKey : kZoneKeys)
        AddZones(read.Text(zoneKey.key), zoneKey.action, urlZones);
    readDKIM = read.Flag(ConfigKey("smtpserver:domainkeyenable"));
    readSPF = read.Flag(ConfigKey("smtpserver:spfenable"));

    for (const HeuristicKey& heuristic : kHeuristicKeys)
        heuristicActions[heuristic.test] = read.Choice(heuristic.key);
    maxSubjectSpaces = read.Number(ConfigKey("spamblocker:maxsubjectspaces"));
    maxSubjectNonAlpha = read.Number(ConfigKey("spamblocker:maxsubjectnonalpha"));

    storeMarked = read.Flag(ConfigKey("spamblocker:storemarked"));
    spamAction = read.Flags(ConfigKey("spamblocker:spamaction"));
    junkFolder.clear();
    if ((spamAction & kSpamStoreBlocked) || storeMarked)
        junkFolder = read.Text(ConfigKey("directories:junkmail"));
    markString = read.Text(ConfigKey("spamblocker:markstring"));
    spamHeader = read.Text(ConfigKey("spamblocker:spamheader"));
    spamHeaderValue = read.Text(ConfigKey("spamblocker:spamheadervalue"));
    reasonHeader = read.Text(ConfigKey("spamblocker:spamheaderreason"));
    reasonHeaderValue = read.Text(ConfigKey("spamblocker:spamheaderreasonvalue"));
    scoreHeader = read.Text(ConfigKey("spamblocker:spamheaderscore"));
    scoreHeaderValue = read.Text(ConfigKey("spamblocker:spamheaderscorevalue"));
    scoreExtHeader = read.Text(ConfigKey("spamblocker:spamheaderscoreext"));
    scoreExtHeaderValue = read.Text(ConfigKey("spamblocker:spamheaderscoreextvalue"));
    forwardTo = read.Text(ConfigKey("spamblocker:forwardto"));
    if (!forwardTo.empty())
        forwardTypes = read.Flags(ConfigKey("spamblocker:forwardtypes"));

    // The SMTP server's sender lists, where set (even empty), stand for the
    // spam blocker's own.
    autoAllowedFrom = read.IsSet(ConfigKey("smtpserver:autoallowedfrom"))
                          ? read.Flag(ConfigKey("smtpserver:autoallowedfrom"))
                          : read.Flag(ConfigKey("spamblocker:autoallowedfrom"));
    allowedSenders = read.IsSet(ConfigKey("smtpserver:allowedfrom")) ? read.List(ConfigKey("smtpserver:allowedfrom"))
                                                                    : read.List(ConfigKey("spamblocker:allowedfrom"));
    purgeAllowedSenders = read.Flag(ConfigKey("spamblocker:purgeallowedsenders"));
    disallowedSenders = read.IsSet(ConfigKey("smtpserver:disallowedfrom"))
                            ? read.List(ConfigKey("smtpserver:disallowedfrom"))
                            : read.List(ConfigKey("spamblocker:disallowedfrom"));
    alwaysAllowedIPs = read.List(ConfigKey("spamblocker:alwaysallowedip"));
    relayAllowedIPs.clear();
    if (read.Flag(ConfigKey("spamblocker:relayallowips")))
        relayAllowedIPs = read.List(ConfigKey("smtpserver:allowedrelayip"));
    onlyCheckRecipients = read.List(ConfigKey("spamblocker:onlycheckrecipients"));
    ignoreRecipients = read.List(ConfigKey("spamblocker:ignorerecipients"));
    allowUnauthenticated = read.Flag(ConfigKey("spamblocker:allowunauthenticated"));
    bulkSenderDomains = read.List(ConfigKey("spamblocker:bulksenderdomains"));
    mobileDomain = read.Text(ConfigKey("spamblocker:mobiledomain"));
    vendorDomain = read.Text(ConfigKey("spamblocker:vendordomain"));

    maxSizeBytes = read.Number(ConfigKey("spamblocker:maxsize")) * 1024LL;
    maxUpToBytes = read.Number(ConfigKey("spamblocker:maxupto")) * 1024LL;
    quarantineAlert = read.Flag(ConfigKey("spamblocker:alert"));
    quarantineAlertAfter = read.Number(ConfigKey("spamblocker:alertafter"));

    // Ordered so that a score that deletes also blocks and marks: the block
    // threshold first comes down to the delete threshold, then the mark
    // threshold to the block threshold.
    markThreshold = read.Number(ConfigKey("spamblocker:spammarkthreshold"));
    blockThreshold = read.Number(ConfigKey("spamblocker:patternmatchthreshold"));
    deleteThreshold = read.Number(ConfigKey("spamblocker:spamdeletethreshold"));
    blockThreshold = std::min(blockThreshold, deleteThreshold);
    markThreshold = std::min(markThreshold, blockThreshold);

    senderMatching = read.Choice(ConfigKey("spamblocker:senderbayes"));
    if (senderMatching)
        senderMatchThreshold = MatcherThreshold(senderMatching, read.Number(ConfigKey("spamblocker:senderbayesthreshold")));
    contentMatching = read.Choice(ConfigKey("spamblocker:contentbayes"));
    if (contentMatching)
        contentMatchThreshold =
            MatcherThreshold(contentMatching, read.Number(ConfigKey("spamblocker:contentbayesthreshold")));

    patternMatch = read.Flag(ConfigKey("spamblocker:patternmatchenable"));
    if (patternMatch) {
        autoRetrainJunk = read.Flag(ConfigKey("spamblocker:autoretrainjunk"));
        autoRetrainNonJunk = read.Flag(ConfigKey("spamblocker:autoretrainnonjunk"));
        patternMatchWords = read.Number(ConfigKey("spamblocker:patternmatchwords"));
        patternTrainingAgeSeconds =
            std::max<int64_t>(read.Number(ConfigKey("spamblocker:patternmatchtrainingdays")), 0) * kSecondsPerDay;
        for (int i = 0; i < kSpamCategoryKeyCount; ++i)
            categoryActions[i] = read.Choice(kCategoryKeys[i].key);
    }

    const int32_t hours = std::max(read.Number(ConfigKey("spamblocker:updateinterval")), 1);
    updatePeriod = hours * kSecondsPerHour;
    fileRefreshPeriod = updatePeriod / 4;
    proxyHost = read.Text(ConfigKey("proxy:proxyhost"));
    proxyUser = read.Text(ConfigKey("proxy:proxyuser"));
    CStr password;
    config.GetPassword(root, ConfigKey("proxy:proxypass"), password);
    proxyPassword = password.data ? password.data : "";
    proxyPort = read.Number(ConfigKey("proxy:proxyport"));
    proxyType = read.Choice(ConfigKey("proxy:proxytype"));

    webUI = read.Flag(ConfigKey("spamblocker:webuienable"));
    webUIFormat = read.Text(ConfigKey("spamblocker:webuiformat"));
    webUILog = read.Flag(ConfigKey("spamblocker:webuilog"));
    webUIResendMarked = read.Flag(ConfigKey("spamblocker:webuiresendmarked"));
    challenge = read.Flag(ConfigKey("spamblocker:challengeenable"));
    if (challenge) {
        challengeSender = read.Text(ConfigKey("spamblocker:challengesender"));
        challengeSenderDelete = read.Flag(ConfigKey("spamblocker:challengesenderdelete"));
        challengeHost.clear();
        challengePort = 0;
        if (read.Flag(ConfigKey("spamblocker:challengeserver"))) {
            challengeHost = read.Text(ConfigKey("spamblocker:challengehost"));
            challengePort = read.Number(ConfigKey("spamblocker:challengeport"));
        }
        challengeSubject = read.Text(ConfigKey("spamblocker:challengesubject"));
        challengeWhitelist = read.Choice(ConfigKey("spamblocker:challengewhitelist"));
        challengeIntervalSeconds =
            std::max<int64_t>(0, read.Number(ConfigKey("spamblocker:challengeinterval"))) * int64_t{60};
    }
    alertUsers = read.Flag(ConfigKey("spamblocker:webuialertusers"));
    alertUsersAfter = read.Number(ConfigKey("spamblocker:webuialertusersafter"));
    alertUsersAgeSeconds = read.Number(ConfigKey("spamblocker:webuialertusersage")) * int64_t{kSecondsPerHour};
    alertIntervalSeconds = read.Number(ConfigKey("spamblocker:webuialertinterval")) * int64_t{kSecondsPerHour};
    CStr administrator;
    config.GetPassword(root, ConfigKey("administrator:password"), administrator);
    administratorPassword = administrator.data ? administrator.data : "";
}
