// The spam blocker's web pages as a part of the blocker: the quarantine page
// "spam" (with its child "previewemail") and the sender challenge page
// "vrfy" added to the blocker's page host on the first configuration that
// switches them on.
#pragma once

#include "spam/spam_blocker_part.h"

#include <memory>

class CSpamChallengePage;
class CWebSpamSettingsPage;

class CSpamPages : public CSpamBlockerPart {
public:
    // blocker (with its page host) outlives the part.
    explicit CSpamPages(CSpamBlocker& blocker);
    // Adds the quarantine page to the host once, while
    // spamblocker:webuienable is on, and the challenge page once while
    // challenges are on too (the pages answer 404 while it is off).
    // Always true.
    bool Configure(const CSpamBlockerSettings& settings) override;
    int64_t MemoryUse() const override { return 0; }

private:
    CSpamBlocker& blocker;
    CWebSpamSettingsPage* quarantinePage = nullptr;  // owned by the host
    CSpamChallengePage* challengePage = nullptr;     // owned by the host
};

// The maker for SpamBlockerMakers::pages.
std::unique_ptr<CSpamBlockerPart> MakeSpamPages(CSpamBlocker& blocker);
