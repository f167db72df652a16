// The hit records of one check run of a message: one record per finding, in
// the fixed order the hit signature encodes.
#pragma once

#include "spam/spam_hit_record.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The index of each finding's record. The gaps (11, 17, 48, 50, 52, 56, 64,
// 82) are records no check sets; the last one lies outside the signature.
enum SpamHitIndex : int32_t {
    kHitSenderUndisclosed = 0,
    kHitSenderBlank = 1,
    kHitSenderStrange = 2,
    kHitSenderReplyTo = 3,
    kHitSenderNumerical = 4,
    kHitSenderNGram = 5,
    kHitFromSenderDiffer = 6,
    kHitFromSenderDomainDiffer = 7,
    kHitSenderPhrases = 8,
    kHitNoRecipients = 9,
    kHitSimilarRecipients = 10,
    kHitUndisclosedRecipients = 12,
    kHitRecipientsDisplayed = 13,
    kHitRecipientsNoMatch = 14,
    kHitMailer = 15,
    kHitHeaders = 16,
    kHitIPBlockList = 18,
    kHitSenderDomainBlockList = 19,
    kHitReferencesWithoutMailer = 20,
    kHitCountryCodeList = 21,
    kHitSubjectMissing = 22,
    kHitSubjectSpaces = 23,
    kHitSubjectNonAlpha = 24,
    kHitSubjectGappy = 25,
    kHitSubjectNumerical = 26,
    kHitSubjectPhrases = 27,
    kHitSubjectHashBuster = 28,
    kHitSubjectPunctuation = 29,
    kHitContentHashBuster = 30,
    kHitContentMissing = 31,
    kHitContentAfterHTML = 32,
    kHitSuspiciousComment = 33,
    kHitContentPhrases = 34,
    kHitContentGappy = 35,
    kHitContentNumerical = 36,
    kHitMoney = 37,
    kHitContentMismatch = 38,
    kHitImageMaps = 39,
    kHitPopup = 40,
    kHitIFrame = 41,
    kHitWebBug = 42,
    kHitImages = 43,
    kHitLinks = 44,
    kHitFonts = 45,
    kHitAttachmentLists = 46,
    kHitBase64 = 47,
    kHitBadHTML = 49,
    kHitASCIIArt = 51,
    kHitActiveX = 53,
    kHitTableLayout = 54,
    kHitBoundaryNGram = 55,
    kHitMissingContentPart = 57,
    kHitSenderCountry = 58,
    kHitURLCountry = 59,
    kHitURLDownloadFailed = 60,
    kHitAttachmentNameMissing = 61,
    kHitHoneypot = 62,
    kHitReplyChain = 63,
    kHitFreshReplyChain = 65,
    kHitAttachmentTypes = 66,
    kHitEmailAttached = 67,
    kHitProperNamesFrom = 68,
    kHitProperNamesTo = 69,
    kHitProperNamesFooter = 70,
    kHitProperNamesFirstLine = 71,
    kHitDaylight = 72,
    kHitSubjectInChain = 73,
    kHitPdfURLPhrases = 74,
    kHitRepeatContentType = 75,
    kHitGroupRecipients = 76,
    kHitPNGOnly = 77,
    kHitGIFOnly = 78,
    kHitJPEGOnly = 79,
    kHitRTFOnly = 80,
    kHitSPF = 81,
    kHitUnused = 82,
    kSpamHitRecordCount = 83
};

// The records of one run, all zero when made; Clear zeroes them again.
struct SpamHitRecords {
    std::array<SpamHitRecord, kSpamHitRecordCount> records{};

    SpamHitRecord& operator[](SpamHitIndex index) { return records[static_cast<size_t>(index)]; }
    const SpamHitRecord& operator[](SpamHitIndex index) const { return records[static_cast<size_t>(index)]; }
    void Clear() { records.fill(SpamHitRecord{}); }
};
