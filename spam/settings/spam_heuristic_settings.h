// The spam blocker's heuristic tests: each test's action and the subject
// limits they measure against.
#pragma once

#include <cstdint>

class CSpamSettingsReader;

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

struct SpamHeuristicSettings {
    void Read(const CSpamSettingsReader& read);

    // The key ("spamblocker:senderfrommatch" ...) of the heuristic's action,
    // 0 to kHeuristicCount - 1; "" for any other index.
    static const char* KeyText(int index);

    int32_t actions[kHeuristicCount] = {};
    int32_t maxSubjectSpaces = 0;
    int32_t maxSubjectNonAlpha = 0;
};
