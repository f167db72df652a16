// The spam blocker's web pages.
#include "spam/pages/spam_pages.h"

#include "spam/spam_blocker.h"
#include "spam/pages/spam_challenge_page.h"
#include "spam/pages/spam_settings_page.h"
#include "webbase/web_page_host.h"

// Creates the quarantine and challenge pages, hands their ownership to the blocker's page host and
// keeps plain pointers to them. Configure may run again and again: a pointer that is set stops its
// page from being added twice.
CSpamPages::CSpamPages(CSpamBlocker& spamBlocker) : blocker(spamBlocker) {}

bool CSpamPages::Configure(const CSpamBlockerSettings& settings)
{
    CWebPageHost* host = blocker.GetWebPages();
    if (settings.Quarantine().webUI && host && !quarantinePage) {
        auto page = std::make_unique<CWebSpamSettingsPage>(blocker);
        page->AddStaticFolders();
        quarantinePage = static_cast<CWebSpamSettingsPage*>(host->AddPage(std::move(page)));
    }
    if (settings.Quarantine().webUI && settings.Challenge().enabled && host && !challengePage)
        challengePage = static_cast<CSpamChallengePage*>(host->AddPage(std::make_unique<CSpamChallengePage>(blocker)));
    // Both calls run on every Configure and pass null until the page has been added.
    blocker.GetChallenge().SetChallengePage(challengePage);
    blocker.GetAlerts().SetPage(quarantinePage);
    return true;
}

std::unique_ptr<CSpamBlockerPart> MakeSpamPages(CSpamBlocker& blocker)
{
    return std::make_unique<CSpamPages>(blocker);
}
