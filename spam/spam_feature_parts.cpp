/*
 * Creates, configures and drops the optional parts of the spam blocker as the settings switch them
 * on or off. Configure passes each part through KeepPart, and the blocker's lock guards the flag
 * that tells other threads whether the pattern matcher is ready.
 */
#include "spam/spam_feature_parts.h"

#include "message/email.h"
#include "platform/single_lock.h"
#include "spam/learning/ngram_matcher.h"
#include "spam/learning/pattern_match_retrain_thread.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/network/spam_url_downloader.h"
#include "storage/email_store.h"

namespace {

// Released messages from this size on are not kept for the retraining.
constexpr int32_t kRetrainLargest = 0x20000;

}  // namespace

CSpamFeatureParts::CSpamFeatureParts(CSpamBlocker& owner, const SpamBlockerMakers& partMakers)
    : blocker(owner), makers(partMakers)
{
}

CSpamFeatureParts::~CSpamFeatureParts()
{
    // The body runs before the members are destroyed, so MatchersBuilt is already false when the
    // parts go.
    CSingleLock guard(blocker.GetLock(), 1);
    matchersBuilt = false;
}

template <typename Part>
void CSpamFeatureParts::KeepPart(std::unique_ptr<Part>& part, std::unique_ptr<Part> (*maker)(CSpamBlocker&),
                                 const CSpamBlockerSettings& settings, bool on)
{
    if (!on || !maker) {
        part.reset();
        return;
    }
    // An existing part is kept and only configured again. One that refuses its settings is
    // dropped, and the next Configure makes a new one.
    if (!part)
        part = maker(blocker);
    if (part && !part->Configure(settings))
        part.reset();
}

void CSpamFeatureParts::Configure(const CSpamBlockerSettings& settings, bool webPages)
{
    {
        // The flag is lowered before any part changes and raised only once the pattern matcher is
        // configured. The lock is not held while parts are made.
        CSingleLock guard(blocker.GetLock(), 1);
        matchersBuilt = false;
    }
    KeepPart(urlDownloader, makers.urlDownloader, settings, settings.Links().urlDownload);
    KeepPart(senderMatchers, makers.senderMatchers, settings, settings.Patterns().senderMatching != 0);
    KeepPart(contentMatchers, makers.contentMatchers, settings, settings.Patterns().contentMatching != 0);
    KeepPart(patternMatcher, makers.patternMatcher, settings, settings.Patterns().patternMatch);
    if (patternMatcher) {
        CSingleLock guard(blocker.GetLock(), 1);
        matchersBuilt = true;
    }
    KeepPart(retrainThread, makers.retrainThread, settings, settings.Patterns().patternMatch);
    KeepPart(pages, makers.pages, settings, webPages);
}

CSpamURLDownloader* CSpamFeatureParts::URLDownloader() const
{
    // Null when the part is absent or of another type.
    return dynamic_cast<CSpamURLDownloader*>(urlDownloader.get());
}

bool CSpamFeatureParts::MatchersBuilt() const
{
    CSingleLock guard(blocker.GetLock(), 1);
    return matchersBuilt;
}

void CSpamFeatureParts::CopyForRetraining(CEmailStore* retrainStore, CEmail& email) const
{
    // 0x20000 is 131072 bytes; a message of exactly that size is not copied.
    if (!retrainThread || !retrainThread->Retraining() || !retrainStore || email.GetSize() >= kRetrainLargest)
        return;
    retrainStore->AddCopy(&email);
}

int64_t CSpamFeatureParts::OtherPartsMemoryUse() const
{
    int64_t total = 0;
    // The URL downloader and the pattern matcher are not in this sum.
    const CSpamBlockerPart* const parts[] = {senderMatchers.get(), contentMatchers.get(), retrainThread.get(),
                                             pages.get()};
    for (const CSpamBlockerPart* part : parts)
        if (part)
            total += part->MemoryUse();
    return total;
}
