// The spam blocker's settings as the configuration gives them: the
// descriptor's safe defaults, thresholds kept in order, the n-gram matcher
// thresholds, the update periods, the SMTP server's sender lists standing for
// the blocker's own, and the mapped action choices.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "spam/spam_blocker_settings.h"
#include "spam/spam_verdict.h"
#include "tests/support/core/shipped_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns short configuration texts into CSpamBlockerSettings and compares the resulting fields,
// with no blocker or mail involved. Read() parses the text into a CConfig and hands it to the
// settings together with the shipped descriptor, so a key left out of the text shows its default.
// The descriptor is loaded once, before the first test, and shared by all of them. Several tests
// run a table of inputs whose wanted values follow from a rule, such as a minimum or an order
// between thresholds.
class SpamBlockerSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadShippedDescriptor(descriptor)); }

    // The settings read from a configuration file of text.
    static CSpamBlockerSettings Read(const std::string& text)
    {
        CConfig config;
        // Read() returns a value, so a parse failure can only be recorded with EXPECT here; the
        // text is printed to show which input failed.
        EXPECT_EQ(config.LoadText(text.c_str()), 0) << text;
        CSpamBlockerSettings settings;
        settings.Read(config, descriptor.root);
        return settings;
    }

    // Static because SetUpTestSuite() is static and runs without a fixture object.
    static CXMLDocument descriptor;
};

CXMLDocument SpamBlockerSettingsTest::descriptor;

TEST_F(SpamBlockerSettingsTest, DefaultsFetchNothingChallengeNobodyAndForwardNothing)
{
    // The bare section header sets no key, so each value below is a default.
    const CSpamBlockerSettings settings = Read("[SpamBlocker]\n");
    EXPECT_FALSE(settings.updates);
    EXPECT_EQ(settings.updateHost, "");
    EXPECT_FALSE(settings.challenge);
    EXPECT_EQ(settings.forwardTo, "");
    EXPECT_FALSE(settings.honeypot);
    EXPECT_FALSE(settings.urlDownload);
    EXPECT_FALSE(settings.geolocate);
    EXPECT_FALSE(settings.urlGeolocate);
    EXPECT_FALSE(settings.alertUsers);
    EXPECT_TRUE(settings.urlZones.empty());
    // Verdicts only mark: blocking and deleting are off until enabled.
    EXPECT_EQ(settings.spamAction, kSpamLogVerdicts | kSpamMarkEnabled);
    EXPECT_EQ(settings.markString, "Potential SPAM:");
    EXPECT_EQ(settings.markThreshold, 75);
    EXPECT_EQ(settings.blockThreshold, 80);
    EXPECT_EQ(settings.deleteThreshold, 95);
    for (int32_t action : settings.heuristicActions)
        EXPECT_EQ(action, kSpamActionNone);
    EXPECT_EQ(settings.updatePeriod, 4 * 3600);
}

TEST_F(SpamBlockerSettingsTest, ThePdfConverterAndItsLimits)
{
    const CSpamBlockerSettings defaults = Read("[SpamBlocker]\n");
    EXPECT_EQ(defaults.pdfConverter, "/usr/bin/pdftotext");
    EXPECT_EQ(defaults.pdfConverterSeconds, 30);
    EXPECT_EQ(defaults.pdfConverterCPUSeconds, 10);
    EXPECT_EQ(defaults.pdfConverterMemoryBytes, 512 * 1048576LL);
    EXPECT_EQ(defaults.attachmentExtractBytes, 16 * 1048576LL);
    // An empty converter path stays empty and does not fall back to the default program. Values
    // that are too small are raised: a time of 0 becomes 1 second and a memory limit of 1 becomes
    // 16 MB. The CPU time of 2 and the extract size of 3 MB are taken as given.
    const CSpamBlockerSettings set =
        Read("[SpamBlocker]\nSpamPDFConverter=\nSpamPDFConverterTime=0\nSpamPDFConverterCPU=2\n"
             "SpamPDFConverterMemory=1\nSpamAttachmentExtractSize=3\n");
    EXPECT_EQ(set.pdfConverter, "");
    EXPECT_EQ(set.pdfConverterSeconds, 1);
    EXPECT_EQ(set.pdfConverterCPUSeconds, 2);
    EXPECT_EQ(set.pdfConverterMemoryBytes, 16 * 1048576LL);
    EXPECT_EQ(set.attachmentExtractBytes, 3 * 1048576LL);
}

TEST_F(SpamBlockerSettingsTest, ThresholdsAreKeptInOrderMarkBlockDelete)
{
    // The block threshold is lowered to the delete threshold, then the mark threshold to the
    // resulting block threshold. For 90, 95, 80 the block value drops from 95 to 80 and the mark
    // value from 90 to 80. Lowering mark first would compare it with 95 and leave it at 90, above
    // both others.
    struct Case {
        int mark, block, remove;
        int wantMark, wantBlock, wantDelete;
    } cases[] = {
        {75, 80, 95, 75, 80, 95},
        {90, 95, 80, 80, 80, 80},  // a delete score of 80 must block and mark too
        {96, 80, 95, 80, 80, 95},
        {70, 99, 90, 70, 90, 90},
    };
    for (const Case& c : cases) {
        const CSpamBlockerSettings settings =
            Read("[SpamBlocker]\nSpamMarkThreshold=" + std::to_string(c.mark) + "\nPatternMatchThreshold=" +
                 std::to_string(c.block) + "\nSpamDeleteThreshold=" + std::to_string(c.remove) + "\n");
        EXPECT_EQ(settings.markThreshold, c.wantMark) << c.mark << " " << c.block << " " << c.remove;
        EXPECT_EQ(settings.blockThreshold, c.wantBlock) << c.mark << " " << c.block << " " << c.remove;
        EXPECT_EQ(settings.deleteThreshold, c.wantDelete) << c.mark << " " << c.block << " " << c.remove;
    }
}

TEST_F(SpamBlockerSettingsTest, MatcherChoicesGiveTheirThresholds)
{
    // The choice is stored as its number from 0 to 4. Both threshold keys are set to 70 in each
    // case, yet Off, On and Cautious give 0, 49 and 55, so those three do not use the configured
    // number; Custom does.
    struct Case {
        const char* choice;
        int wantChoice;
        int wantThreshold;
    } cases[] = {{"Off", 0, 0}, {"On", 1, 49}, {"Cautious", 2, 55}, {"Custom", 3, 70}, {"Strict", 4, 70}};
    for (const Case& c : cases) {
        const CSpamBlockerSettings settings = Read(std::string("[SpamBlocker]\nSenderBayes=") + c.choice +
                                                   "\nSenderBayesThreshold=70\nContentBayes=" + c.choice +
                                                   "\nContentBayesThreshold=70\n");
        EXPECT_EQ(settings.senderMatching, c.wantChoice) << c.choice;
        EXPECT_EQ(settings.senderMatchThreshold, c.wantThreshold) << c.choice;
        EXPECT_EQ(settings.contentMatching, c.wantChoice) << c.choice;
        EXPECT_EQ(settings.contentMatchThreshold, c.wantThreshold) << c.choice;
    }
}

TEST_F(SpamBlockerSettingsTest, UpdateIntervalGivesTheUpdateAndFileRefreshPeriods)
{
    // Hours below 1 count as 1, and the file refresh period is a quarter of the update period: 6
    // hours give 21600 seconds and 21600 / 4 = 5400, while 0 and -5 both give 3600 and 900.
    struct Case {
        const char* hours;
        int period, refresh;
    } cases[] = {{"0", 3600, 900}, {"-5", 3600, 900}, {"1", 3600, 900}, {"6", 21600, 5400}};
    for (const Case& c : cases) {
        const CSpamBlockerSettings settings = Read(std::string("[SpamBlocker]\nUpdateInterval=") + c.hours + "\n");
        EXPECT_EQ(settings.updatePeriod, c.period) << c.hours;
        EXPECT_EQ(settings.fileRefreshPeriod, c.refresh) << c.hours;
    }
}

TEST_F(SpamBlockerSettingsTest, TheSMTPServerSenderListsStandForTheBlockersOwnWhenSetEvenEmpty)
{
    const std::string own = "[SpamBlocker]\nAllowedFrom=a@example.org,b@example.org\nDisallowedFrom=x@example.org\n";
    const CSpamBlockerSettings unset = Read(own);
    EXPECT_EQ(unset.allowedSenders, (std::vector<std::string>{"a@example.org", "b@example.org"}));
    EXPECT_EQ(unset.disallowedSenders, (std::vector<std::string>{"x@example.org"}));

    // A key that is present but empty differs from one that is absent: here it replaces the
    // blocker's own list with an empty one, while the text without an [SMTPServer] section kept
    // both lists.
    const CSpamBlockerSettings emptySet = Read("[SMTPServer]\nAllowedFrom=\nDisallowedFrom=\n" + own);
    EXPECT_TRUE(emptySet.allowedSenders.empty());
    EXPECT_TRUE(emptySet.disallowedSenders.empty());

    const CSpamBlockerSettings smtpList = Read("[SMTPServer]\nAllowedFrom=c@example.org\n" + own);
    EXPECT_EQ(smtpList.allowedSenders, (std::vector<std::string>{"c@example.org"}));
}

TEST_F(SpamBlockerSettingsTest, ChoicesAreMappedToActionsAndZonesSplit)
{
    // The texts mix separators on purpose: + and | between the zones, a comma with a space between
    // the honeypot addresses. StoreMarked=0 goes with SpamAction=Store+Block, so the action mask
    // has to hold exactly the store and block bits, without the default mark and log bits.
    const CSpamBlockerSettings settings =
        Read("[SpamBlocker]\nHoneypot=1\nHoneypotSbj=Mark\nHoneypotImg=Block\nHoneypotIP=Delete\nHoneypotCnt=None\n"
             "HoneypotEmail=Delete\nHoneypotAddresses=trap@local.org, bait@local.org\n"
             "SpamNDREnable=1\nSpamNDRAction=None\n"
             "DNSURLBlock=one.example+two.example|three.example\nDNSURLAllow=white.example\n"
             "SpamURLDownload=1\nSpamURLDownloadCache=0\nSpamURLDownloadExpiry=2\n"
             "SpamAction=Store+Block\nStoreMarked=0\n");
    EXPECT_EQ(settings.honeypotSubjectAction, kSpamActionMark);
    EXPECT_EQ(settings.honeypotImageAction, kSpamActionBlock);
    EXPECT_EQ(settings.honeypotIPAction, kSpamActionDelete);
    EXPECT_EQ(settings.honeypotContentAction, kSpamActionNone);
    EXPECT_EQ(settings.honeypotEmailAction, kSpamActionDelete);
    EXPECT_EQ(settings.honeypotAddresses, (std::vector<std::string>{"trap@local.org", "bait@local.org"}));
    EXPECT_EQ(settings.ndrAction, kSpamActionNone);
    // One allowed and three blocked zones. The allowed zone comes first although its key stands
    // after DNSURLBlock, so the order follows the action and not the text. The size is asserted
    // because the lines below index up to 3.
    ASSERT_EQ(settings.urlZones.size(), 4u);
    EXPECT_EQ(settings.urlZones[0].zone, "white.example");
    EXPECT_EQ(settings.urlZones[0].action, kSpamActionAllow);
    EXPECT_EQ(settings.urlZones[3].zone, "three.example");
    EXPECT_EQ(settings.urlZones[3].action, kSpamActionBlock);
    EXPECT_EQ(settings.urlDownloadCacheBytes, 24 * 1048576LL);  // 0 keeps the default
    // Given in days: 2 * 86400 = 172800 seconds.
    EXPECT_EQ(settings.urlDownloadExpirySeconds, 2 * 86400LL);
    EXPECT_EQ(settings.spamAction, kSpamStoreBlocked | kSpamBlockEnabled);
    EXPECT_EQ(settings.junkFolder, "./junkmail/");

    // Without the honeypot its addresses are not local: none are kept.
    EXPECT_TRUE(Read("[SpamBlocker]\nHoneypotAddresses=trap@local.org\n").honeypotAddresses.empty());
}

}  // namespace
