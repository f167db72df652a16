// The spam blocker's settings as its configuration reads them: each key read
// once, turned into the value the blocker and its parts use (actions mapped,
// sizes in bytes, periods in seconds, thresholds ordered). The check lists'
// expression keys are read by the check lists themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CConfig;
class CSpamSettingsReader;
class CXMLElement;

// The heuristic tests whose action is one choice key each, in the order the
// configuration reads them.
enum SpamHeuristic : int32_t {
    kHeuristicAttachNameMissing,
    kHeuristicActiveX,
    kHeuristicTableText,
    kHeuristicSubjectSpaces,
    kHeuristicSubjectNonAlpha,
    kHeuristicSubjectPunct,
    kHeuristicSenderAddressValid,
    kHeuristicSenderAddressInvalidCharacters,
    kHeuristicSenderIsReplyTo,
    kHeuristicSenderDisclosed,
    kHeuristicSenderBlank,
    kHeuristicNumericalAddresses,
    kHeuristicMultipleSimilarRecipients,
    kHeuristicValidRecipients,
    kHeuristicUndisclosedRecipients,
    kHeuristicWebPopups,
    kHeuristicWebIFrames,
    kHeuristicBadHTML,
    kHeuristicSuspiciousURL,
    kHeuristicNonMatchURL,
    kHeuristicFonts,
    kHeuristicBase64,
    kHeuristicWebBugs,
    kHeuristicASCIIArt,
    kHeuristicImages,
    kHeuristicImageAttachments,
    kHeuristicImageTypes,
    kHeuristicImageMaps,
    kHeuristicImagePNGOnly,
    kHeuristicImageGIFOnly,
    kHeuristicImageJPGOnly,
    kHeuristicImageRTFOnly,
    kHeuristicGappyText,
    kHeuristicNumberText,
    kHeuristicHashBuster,
    kHeuristicComments,
    kHeuristicHeaderSus,
    kHeuristicSenderFromMatch,
    kHeuristicSenderFromMatchDomain,
    kHeuristicSenderFromMatchInternal,
    kHeuristicSenderFromMatchDomainInternal,
    kHeuristicCount
};

// The downloadable expression files, in the order of their action keys.
enum SpamUpdateFile : int32_t { kUpdateURL, kUpdateContent, kUpdateSubject, kUpdateSender, kUpdateFileCount };

// The pattern matcher's categories that have an action key.
inline constexpr int kSpamCategoryKeyCount = 18;

// The bits of SpamAction: what spam verdicts may do.
enum : uint32_t {
    kSpamLogVerdicts = 0x2,    // a line in the spam log for every spam verdict
    kSpamForward = 0x4,        // spam is forwarded to ForwardTo
    kSpamStoreBlocked = 0x8,   // blocked messages are kept in the quarantine
    kSpamMarkEnabled = 0x10,
    kSpamBlockEnabled = 0x20,
    kSpamDeleteEnabled = 0x40,
};

// A DNS block-list zone of linked hosts and the action of its key.
struct SpamURLZone {
    std::string zone;
    int32_t action;
};

class CSpamBlockerSettings {
public:
    // Reads every key but the check lists' expression and phrase keys.
    // Values hold the blocker's own defaults until the first Read, and a
    // feature's further keys keep theirs while it is off.
    void Read(const CConfig& config, CXMLElement* root);

    // The category of the pattern matcher that the category key at index
    // sets ("Spam/Adult/Pornography" ...), 0 to kSpamCategoryKeyCount - 1.
    static const char* CategoryName(int index);
    // The key ("spamblocker:senderfrommatch" ...) of the heuristic's action,
    // 0 to kHeuristicCount - 1; "" for any other index.
    static const char* HeuristicKeyText(int index);

    // Updates. The update files are fetched only with updates on and an
    // update host set.
    bool updates = true;
    bool senderIPFromReceived = false;
    std::string updateHost;
    int32_t updatePort = 443;
    int32_t expressionActions[kUpdateFileCount] = {};  // 0: the file's expressions unused
    int32_t updatePeriod = 14400;                      // seconds between agent-file looks
    int32_t fileRefreshPeriod = 3600;                  // seconds between expression-file looks
    int32_t proxyType = 0;
    std::string proxyHost;
    int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;

    // Geolocation of the client address and of linked hosts.
    bool geolocate = false;
    int32_t geolocateMismatchAction = 0;
    std::vector<std::string> geolocateWhiteIPs;
    std::vector<std::string> geolocateCountries[3];  // weight, block, delete
    bool urlGeolocate = false;
    int32_t urlGeolocateMismatchAction = 1;
    int32_t urlGeolocateFailAction = 0;
    std::vector<std::string> urlWhiteHosts;
    std::vector<std::string> urlGeolocateCountries[3];  // weight, block, delete

    // Honeypot.
    bool honeypot = false;
    bool honeypotDelete = false;
    bool honeypotSent = false;
    int32_t honeypotSubjectAction = 0;
    int32_t honeypotImageAction = 0;
    int32_t honeypotIPAction = 0;
    int32_t honeypotContentAction = 0;
    int32_t honeypotEmailAction = 3;
    std::vector<std::string> honeypotAddresses;
    std::vector<std::string> honeypotExcludeIPs;

    // Downloads of linked pages.
    bool urlDownload = false;
    bool urlDownloadContentPhrase = false;
    int32_t urlDownloadFailAction = 1;
    int64_t urlDownloadCacheBytes = 24 * 1048576LL;
    int64_t urlDownloadExpirySeconds = 7 * 86400LL;

    // Attachment text: the program that turns a PDF into text (empty: none;
    // used while it exists), the wall-clock and processor seconds and the
    // memory it gets per document, and the most bytes taken out of one
    // attachment (an archive's members, the converter's text).
    std::string pdfConverter = "/usr/bin/pdftotext";
    int32_t pdfConverterSeconds = 30;
    int32_t pdfConverterCPUSeconds = 10;
    int64_t pdfConverterMemoryBytes = 512 * 1048576LL;
    int64_t attachmentExtractBytes = 16 * 1048576LL;

    // Backscatter.
    bool ndrCheck = false;
    bool ndrAlias = false;
    bool ndrWild = false;
    bool ndrSenderNotAllowed = false;
    std::vector<std::string> ndrAddresses;
    int32_t ndrAction = 0;

    // DNS block lists of linked hosts, each zone with its key's action.
    std::vector<SpamURLZone> urlZones;
    bool readDKIM = false;
    bool readSPF = false;

    // Heuristic tests.
    int32_t heuristicActions[kHeuristicCount] = {};
    int32_t maxSubjectSpaces = 0;
    int32_t maxSubjectNonAlpha = 0;

    // Storage, marking and forwarding.
    bool storeMarked = false;
    uint32_t spamAction = 0;
    std::string junkFolder;  // empty unless Store or storeMarked asks for the quarantine
    std::string markString = "Potential SPAM:";
    std::string spamHeader, spamHeaderValue, reasonHeader, reasonHeaderValue;
    std::string scoreHeader, scoreHeaderValue, scoreExtHeader, scoreExtHeaderValue;
    std::string forwardTo;
    uint32_t forwardTypes = 0;

    // Sender and recipient lists.
    bool autoAllowedFrom = false;
    std::vector<std::string> allowedSenders;
    bool purgeAllowedSenders = true;
    std::vector<std::string> disallowedSenders;
    std::vector<std::string> alwaysAllowedIPs;
    std::vector<std::string> relayAllowedIPs;  // empty unless RelayAllowIPs is on
    std::vector<std::string> onlyCheckRecipients;
    std::vector<std::string> ignoreRecipients;
    // An allowed sender counts without its domain authenticated by the SMTP
    // server (SPF pass or verified DKIM).
    bool allowUnauthenticated = false;
    // Envelope senders not compared with the From address, the mobile
    // provider whose senders differ from internal From addresses, and the
    // vendor's mail domain (empty: none).
    std::vector<std::string> bulkSenderDomains;
    std::string mobileDomain;
    std::string vendorDomain;

    // Sizes and the quarantine alert.
    int64_t maxSizeBytes = 0;
    int64_t maxUpToBytes = 0;
    bool quarantineAlert = false;
    int32_t quarantineAlertAfter = 0;

    // Pattern-match thresholds, ordered mark <= block <= delete.
    int32_t markThreshold = 75;
    int32_t blockThreshold = 80;
    int32_t deleteThreshold = 95;

    // The n-gram matchers: the choice (0 off) and the threshold it gives.
    int32_t senderMatching = 0;
    int32_t senderMatchThreshold = 0;
    int32_t contentMatching = 0;
    int32_t contentMatchThreshold = 0;

    // Pattern matcher.
    bool patternMatch = true;
    bool autoRetrainJunk = false;
    bool autoRetrainNonJunk = false;
    int32_t patternMatchWords = 45;
    // The spam root trains from documents of this age at most; 0: all.
    int64_t patternTrainingAgeSeconds = 0;
    int32_t categoryActions[kSpamCategoryKeyCount] = {};

    // Quarantine pages, challenges and user alerts.
    bool webUI = false;
    std::string webUIFormat;
    bool webUILog = false;
    bool webUIResendMarked = false;
    bool challenge = false;
    std::string challengeSender;  // as configured, before its fields are filled
    bool challengeSenderDelete = false;
    std::string challengeHost;  // empty unless ChallengeServer is on
    int32_t challengePort = 0;
    std::string challengeSubject;
    int32_t challengeWhitelist = 2;
    // Seconds at least between two challenge mails to one address.
    int64_t challengeIntervalSeconds = 3600;
    bool alertUsers = false;
    int32_t alertUsersAfter = 0;
    int64_t alertUsersAgeSeconds = 0;
    int64_t alertIntervalSeconds = 0;
    std::string administratorPassword;

private:
    // The steps of Read after its plain keys: the keys of the features
    // switched on, the action tables, the sender lists, and the values made
    // from others.
    void ReadFeatures(const CSpamSettingsReader& read);
    void ReadActions(const CSpamSettingsReader& read);
    void ReadSenderLists(const CSpamSettingsReader& read);
    void ReadDerived(const CSpamSettingsReader& read);
};
