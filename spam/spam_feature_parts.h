// The parts of the spam blocker that its configuration makes while their
// feature is on and deletes when it goes off: the page downloader, the
// sender and the boundary n-gram matchers, the pattern matcher with its
// retraining thread, and the web pages.
#pragma once

#include "spam/spam_blocker_part.h"
#include "spam/learning/spam_hive.h"

#include <cstdint>
#include <memory>

class CEmail;
class CEmailPatternMatchRetrainUpdateThread;
class CEmailStore;
class CNGramMatcher;
class CSpamBlocker;
class CSpamBlockerSettings;
class CSpamPatternMatcher;
class CSpamURLDownloader;

// Makes the sender or the boundary n-gram matcher for the blocker (which
// outlives it).
using NGramMatcherMaker = std::unique_ptr<CNGramMatcher> (*)(CSpamBlocker& blocker);
// Makes the pattern matcher for the blocker (which outlives it).
using PatternMatcherMaker = std::unique_ptr<CSpamPatternMatcher> (*)(CSpamBlocker& blocker);
// Makes the pattern matcher's retraining and update thread for the blocker.
using RetrainThreadMaker = std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> (*)(CSpamBlocker& blocker);

// What makes the parts that later stages of the spam blocker fill in; a
// null maker leaves its feature without a part.
struct SpamBlockerMakers {
    SpamHiveMaker hive = nullptr;  // each honeypot hive
    SpamPartMaker urlDownloader = nullptr;
    NGramMatcherMaker senderMatchers = nullptr;
    NGramMatcherMaker contentMatchers = nullptr;
    PatternMatcherMaker patternMatcher = nullptr;
    RetrainThreadMaker retrainThread = nullptr;
    SpamPartMaker pages = nullptr;
};

class CSpamFeatureParts {
public:
    // blocker (which owns the parts) is given to the makers, and its lock
    // guards whether the matchers are built; makers outlive the parts.
    CSpamFeatureParts(CSpamBlocker& blocker, const SpamBlockerMakers& makers);
    // The matchers are marked unbuilt before the parts go.
    ~CSpamFeatureParts();

    // Each part kept (made the first time) while its feature is on, deleted
    // when off; a part that refuses the settings is deleted too. The web
    // pages are kept while webPages is set. The matchers count as built
    // while the pattern matcher exists.
    void Configure(const CSpamBlockerSettings& settings, bool webPages);

    // Each part, null while its feature is off.
    CSpamURLDownloader* URLDownloader() const;
    CNGramMatcher* SenderMatcher() const { return senderMatchers.get(); }
    CNGramMatcher* ContentMatcher() const { return contentMatchers.get(); }
    CSpamPatternMatcher* PatternMatcher() const { return patternMatcher.get(); }
    CEmailPatternMatchRetrainUpdateThread* RetrainThread() const { return retrainThread.get(); }
    // Whether the pattern matchers are built (taken under the blocker's lock).
    bool MatchersBuilt() const;

    // Copies email, when under 128 KB, into retrainStore while the
    // retraining thread collects clean mail; email stays in its own file.
    void CopyForRetraining(CEmailStore* retrainStore, CEmail& email) const;
    // The bytes of the n-gram matchers, the retraining thread and the pages.
    int64_t OtherPartsMemoryUse() const;

private:
    template <typename Part>
    void KeepPart(std::unique_ptr<Part>& part, std::unique_ptr<Part> (*maker)(CSpamBlocker&),
                  const CSpamBlockerSettings& settings, bool on);

    CSpamBlocker& blocker;
    const SpamBlockerMakers& makers;
    std::unique_ptr<CSpamBlockerPart> urlDownloader;
    std::unique_ptr<CNGramMatcher> senderMatchers;
    std::unique_ptr<CNGramMatcher> contentMatchers;
    std::unique_ptr<CSpamPatternMatcher> patternMatcher;
    std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> retrainThread;
    std::unique_ptr<CSpamBlockerPart> pages;
    bool matchersBuilt = false;  // guarded by the blocker's lock
};
