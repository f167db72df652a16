// The import sources that archiver:radioexchange selects (kept, replaced,
// deleted, set-up errors), their schedule, the PST-folder import and the
// folder tests behind it.
#include "archiver_fixture.h"

#include "archive/archive_source_stand_in.h"
#include "archive/folder_access_test.h"
#include "net/send_buffer.h"
#include "tests/support/file_modes_kept.h"
#include "webbase/web_page.h"
#include "webbase/web_page_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// A source whose set-up answers what the test asks.
class RefusingSource : public CArchiveSourceStandIn {
public:
    // Static because the archiver's factory builds the source later, inside Configure, when the
    // test has no object to set yet. Being static it also outlives a test, which is why the
    // fixture's SetUp puts it back to 0.
    static inline int32_t answer = 0;
    explicit RefusingSource(const char* name) : CArchiveSourceStandIn(name) {}
    int32_t SetUp(const ArchiveSourceSetUp& given) override
    {
        // The base takes the set-up before the answer goes back, so SetUpGiven and SetUpCount work
        // for this class whatever it answers.
        CArchiveSourceStandIn::SetUp(given);
        return answer;
    }
    // The archiver puts this text in brackets in its log line, as "(provider missing)" in the
    // expected messages of SetUpErrorsDisableTheSource.
    const char* ErrorText() const override { return "provider missing"; }
};

// Holds one archiver with its folder and factory, and swaps in a RefusingSource for the Exchange
// and Tarnwick kinds alone. The maildir source and the PST import come from whatever the factory
// already holds, so RefusingSource::answer has no effect on them.
class ArchiverSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        RefusingSource::answer = 0;
        // The factory entries must be in place before the first Configure, since that is when the
        // archiver asks for its source.
        lone.factory.sources[kSourceExchange] = [](CArchiver&) -> std::unique_ptr<CArchiveImportSource> {
            return std::make_unique<RefusingSource>("ExchangeImport");
        };
        lone.factory.sources[kSourceTarnwick] = [](CArchiver&) -> std::unique_ptr<CArchiveImportSource> {
            return std::make_unique<RefusingSource>("TarnwickImport");
        };
    }

    // Gives null when the archiver has no source and also when the source is no
    // CArchiveSourceStandIn. The pointer is borrowed: the archiver owns the object, so it must not
    // be used after the source is replaced or the archiver reset.
    CArchiveSourceStandIn* Source() { return dynamic_cast<CArchiveSourceStandIn*>(lone.archiver->ImportSource()); }
    CArchiveSourceStandIn* Pst() { return dynamic_cast<CArchiveSourceStandIn*>(lone.archiver->PstImport()); }
    // Read in binary so that the "\r\n" line ends a test compares arrive unchanged. A file that
    // cannot be opened gives an empty string, not an error.
    std::string FileText(const std::string& name)
    {
        std::ifstream in(lone.folder.Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    LoneArchiver lone;
};

TEST_F(ArchiverSources, KeptReplacedAndDeleted)
{
    // The second argument is a separate text with its own [Users] section; its UserImportMachine
    // is what turns up below as the set-up's machine, "dc1".
    ASSERT_TRUE(lone.Configure("RadioExchange=Exchange\nExchangeMboxDelete=move\nExchangeMboxMoveTo=Archived\n"
                               "ExchangeJournalMailbox=journal\nContinuous=1\nInterval=3\n",
                               "[Users]\nUserImportMachine=dc1\nUserImportAdmin=admin\n"));
    CArchiveSourceStandIn* exchange = Source();
    ASSERT_NE(exchange, nullptr);
    EXPECT_STREQ(exchange->Name(), "ExchangeImport");
    EXPECT_TRUE(exchange->Started());
    EXPECT_EQ(exchange->Continuous(), 1);
    // Interval is given in minutes and kept in milliseconds: 3 * 60000 = 180000.
    EXPECT_EQ(exchange->IntervalMs(), 180000);
    EXPECT_EQ(exchange->SetUpGiven().moveTo, "Archived");
    // ExchangeMboxDelete=move with a target folder fills moveTo and leaves deleteMoved at 0, so
    // mail is moved and not deleted.
    EXPECT_EQ(exchange->SetUpGiven().deleteMoved, 0);
    EXPECT_EQ(exchange->SetUpGiven().journalMailbox, "journal");
    EXPECT_EQ(exchange->SetUpGiven().machine, "dc1");
    EXPECT_EQ(exchange->SetUpGiven().restrictionsFile, "pst.cfg");
    // The set-up names the restrictions file without a folder, while the file itself is found in
    // the archiver's own folder.
    EXPECT_TRUE(std::filesystem::exists(lone.folder.Path("pst.cfg")));

    // Another kind replaces the source; the same kind again keeps it.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=maildir\nMailDirFolders=/var/mail/a, /var/mail/b\nMailDirNew=1\n"));
    // From here on the exchange pointer is not touched again, because the archiver that owned that
    // source has replaced it.
    CArchiveSourceStandIn* maildir = Source();
    ASSERT_NE(maildir, nullptr);
    EXPECT_STREQ(maildir->Name(), "MailDirImport");
    // The folder list is split at the comma and the blank after it is dropped.
    EXPECT_EQ(maildir->SetUpGiven().folders, (std::vector<std::string>{"/var/mail/a", "/var/mail/b"}));
    EXPECT_EQ(maildir->SetUpGiven().flags, kSourceMailDirNew);
    EXPECT_TRUE(maildir->Started());
    // These settings name no Interval, and the 3 minutes of the earlier settings do not linger:
    // the value is the default of 15 minutes, 900000 ms.
    EXPECT_EQ(maildir->IntervalMs(), 15 * 60000) << "the interval's default";

    // The word is matched without regard to case, so MAILDIR is the same kind as maildir and the
    // source stays.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=MAILDIR\nMailDirFolders=/var/mail/c\n"));
    EXPECT_EQ(Source(), maildir);
    // An equal address alone could be a new object in the old place; a count of 2 shows that the
    // same object was set up a second time.
    EXPECT_EQ(maildir->SetUpCount(), 2);
    // MailDirNew is missing from the new settings, so its flag is cleared and not carried over
    // from the earlier set-up.
    EXPECT_EQ(maildir->SetUpGiven().flags, 0);

    // A folder source without folders leaves the source as it is, whatever
    // its kind; an unknown word too.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=mdaemon\n"));
    EXPECT_EQ(Source(), maildir);
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=groupwise\n"));
    EXPECT_EQ(Source(), maildir);
    EXPECT_TRUE(lone.archiver->Logged("Source not yet selected (groupwise)"));

    // With "none" the source goes away, and the log line depends on whether SMTP archiving is on:
    // with EnableSMTP=1 it says what is still archived, without it that nothing is selected.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=none\nEnableSMTP=1\n"));
    EXPECT_EQ(Source(), nullptr);
    EXPECT_TRUE(lone.archiver->Logged("Only archiving SMTP/POP3 email"));
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=none\n"));
    EXPECT_TRUE(lone.archiver->Logged("No source selected"));

    // The server's own mailboxes.
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=tarnwick\n"));
    ASSERT_NE(Source(), nullptr);
    EXPECT_STREQ(Source()->Name(), "TarnwickImport");
    EXPECT_EQ(Source()->SetUpGiven().mailRoot, lone.folder.Path("data/mailroot/"));
}

TEST_F(ArchiverSources, SetUpErrorsDisableTheSource)
{
    // One set-up answer for one kind of source. A null logged means that the row checks no
    // message.
    struct Case {
        const char* choice;
        int32_t answer;
        bool kept;
        const char* logged;
    };
    // The same number does not mean the same for both kinds: -8 drops the Exchange source but
    // leaves the Tarnwick one in place. A change to the handling of one kind must not be applied
    // to the other unseen.
    const Case cases[] = {
        {"exchange", -8, false, "Error setting up Exchange archive source (provider missing): Disabling archiving"},
        {"exchange", -7, false, "Error setting up Exchange archive source (provider missing): Disabling archiving"},
        {"exchange", -4, false, "Error setting up Exchange archive source (provider missing): Disabling archiving"},
        {"exchange", -5, true, nullptr},
        {"tarnwick", -7, false, "Error setting up Tarnwick archive source (provider missing): Disabling archiving"},
        {"tarnwick", -8, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " " + std::to_string(c.answer));
        // Dropping the archiver makes Configure start without a source; otherwise one kept from
        // the row before could stand in for the one under test.
        lone.archiver.reset();
        // Must come before Configure, since the new source gives its answer during that call.
        RefusingSource::answer = c.answer;
        ASSERT_TRUE(lone.Configure(std::string("RadioExchange=") + c.choice + "\n"));
        EXPECT_EQ(Source() != nullptr, c.kept);
        if (c.logged)
            EXPECT_TRUE(lone.archiver->Logged(c.logged));
    }
}

TEST_F(ArchiverSources, PstScan)
{
    const std::string scan = lone.folder.Path("pst");
    std::filesystem::create_directories(scan);
    const std::string extractor = lone.folder.Path("extractor");
    std::ofstream(extractor) << "#!/bin/sh\n";
    // The string lives until the test ends, so the characters stay valid even if the factory keeps
    // just the pointer.
    lone.factory.pstExtractor = extractor.c_str();

    // The strings are std::string because the paths in them are known only at run time. An empty
    // logged means that no message is checked.
    struct Case {
        std::string settings;
        bool created;
        std::string logged;
    };
    const Case cases[] = {
        {"PSTScanEnable=1\n", false,
         "Cannot enable PST file importing with no PST import directory path specified, no PST files will be "
         "imported"},
        {"PSTScanEnable=1\nPSTScanPath=" + lone.folder.Path("nowhere") + "\n", false,
         "PST import directory path '" + lone.folder.Path("nowhere") +
             "' does not exist, no PST files will be imported"},
        {"PSTScanEnable=1\nPSTScanPath=" + scan + "\n", true, ""},
        {"PSTScanEnable=0\nPSTScanPath=" + scan + "\n", false, ""},
    };
    // The rows go through the conditions in turn: no path, a path that does not exist, a usable
    // path, and a usable path with the scan switched off. The last creates nothing although its
    // path is good.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        lone.archiver.reset();
        ASSERT_TRUE(lone.Configure(c.settings));
        EXPECT_EQ(Pst() != nullptr, c.created);
        if (!c.logged.empty())
            EXPECT_TRUE(lone.archiver->Logged(c.logged));
    }

    lone.archiver.reset();
    ASSERT_TRUE(lone.Configure("PSTScanEnable=1\nPSTScanPath=" + scan + "\nPSTScanDelete=1\n"));
    ASSERT_NE(Pst(), nullptr);
    EXPECT_STREQ(Pst()->Name(), "PSTImport");
    EXPECT_TRUE(Pst()->Started());
    EXPECT_EQ(Pst()->SetUpGiven().pstPath, scan);
    EXPECT_EQ(Pst()->SetUpGiven().deleteFiles, 1);
    EXPECT_EQ(Pst()->SetUpGiven().restrictionsFile, "pstscan.cfg");
    EXPECT_TRUE(lone.archiver->Logged("PST extractor scanning '" + scan + "' for files..."));
    // Without PSTScanRestrict the file is still written, but it holds just the section header and
    // an empty line, with "\r\n" line ends.
    EXPECT_EQ(FileText("pstscan.cfg"), "[Archiver]\r\n\r\n");
    EXPECT_FALSE(std::filesystem::exists(scan + "/test.dat")) << "the test file is removed";

    // Restricted: the rules go into the file; the running source is kept.
    CArchiveSourceStandIn* running = Pst();
    ASSERT_TRUE(lone.Reconfigure("PSTScanEnable=1\nPSTScanPath=" + scan + "\nPSTScanRestrict=1\nSenderExclude=spam\n"));
    EXPECT_EQ(Pst(), running);
    // The second set-up reached the object that was already running, so its rules changed without
    // a new source being made.
    EXPECT_EQ(running->SetUpCount(), 2);
    // A plain word becomes a substring rule on its way into the file: SenderExclude=spam is
    // written as senderexclude=sub(spam).
    EXPECT_NE(FileText("pstscan.cfg").find("senderexclude=sub(spam)"), std::string::npos) << FileText("pstscan.cfg");

    // Without the extractor the scan is given up.
    lone.factory.pstExtractor = "/nonexistent/readpst";
    // Starts without a PST import, so the null below shows that none was created and not that a
    // running one was stopped.
    lone.archiver.reset();
    ASSERT_TRUE(lone.Configure("PSTScanEnable=1\nPSTScanPath=" + scan + "\n"));
    EXPECT_EQ(Pst(), nullptr);
    EXPECT_TRUE(lone.archiver->Logged(
        "Required PST extractor '/nonexistent/readpst' does not exist, no PST files will be imported"));
}

TEST_F(ArchiverSources, FolderTestsName)
{
    const std::string open = lone.folder.Path("open");
    const std::string closed = lone.folder.Path("closed");
    std::filesystem::create_directories(open);
    std::filesystem::create_directories(closed);
    // 0500 lets the owner list and enter the folder but not create files in it.
    chmod(closed.c_str(), 0500);
    ScopedFileModesKept modes;
    EXPECT_EQ(TestFolderAccess(open), kFolderUsable);
    EXPECT_EQ(TestFolderAccess(closed), kFolderNotWritable);
    // A missing folder gets the same answer as one that cannot be written to. The archiver's
    // messages below do tell the two apart, so the result of this function alone is not enough to
    // choose between them.
    EXPECT_EQ(TestFolderAccess(lone.folder.Path("missing")), kFolderNotWritable);

    // The UNC share of the Exchange source: missing or not writable.
    ASSERT_TRUE(lone.Configure("RadioExchange=exchange\nExchangePSTUNCPath=" + lone.folder.Path("missing") + "\n"));
    EXPECT_TRUE(lone.archiver->Logged(
        "The Tarnwick service could not find the specified UNC share: '" + lone.folder.Path("missing") +
        "', Exchange archiving will not function.\n Be sure to set the permissions and sharing on the folder such "
        "that the LOCAL SERVICE accounts can read and write to the folder"));
    ASSERT_TRUE(lone.Reconfigure("RadioExchange=exchange\nExchangePSTUNCPath=" + closed + "\n"));
    EXPECT_TRUE(lone.archiver->Logged(
        "The Tarnwick service could not write to the specified UNC share: '" + closed +
        "', Exchange archiving will not function.\n Be sure to set the permissions and sharing on the folder such "
        "that the LOCAL SERVICE accounts can read and write to the folder"));
    EXPECT_NE(Source(), nullptr) << "the Exchange source is still set up";
    chmod(closed.c_str(), 0700);
}

}  // namespace

namespace {

// The web interface's page list as the Archiver sees it.
class PageList : public CWebPageHost {
public:
    // The list owns its pages. AddPage returns a pointer to the page itself, which stays valid
    // when the vector grows, since only the owning pointers move.
    std::vector<std::unique_ptr<CWebPage>> pages;
    CWebPage* AddPage(std::unique_ptr<CWebPage> page) override
    {
        pages.push_back(std::move(page));
        return pages.back().get();
    }
};

TEST(ArchiverSettings, ResendSubjectAndArchivePage)
{
    LoneArchiver lone;
    PageList pages;
    ASSERT_TRUE(lone.Configure(""));
    EXPECT_EQ(lone.archiver->ArchivePage(), nullptr) << "no web interface, no page";
    lone.archiver->SetWebPages(&pages);
    struct Case {
        const char* settings;
        const char* subject;
        bool enabled;
    };
    // The rows run on one archiver, so each must undo the one before: the third names no
    // WebUIEnable and the page is enabled again. The subject prefix ends in one blank: "Copy:"
    // gains one, the quoted "Copy: " gains no second, and an empty value becomes a lone blank.
    const Case cases[] = {
        {"", "[Archived] ", true},
        {"ResendSubject=\nWebUIEnable=0\n", " ", false},
        {"ResendSubject=Copy:\n", "Copy: ", true},
        {"ResendSubject=\"Copy: \"\n", "Copy: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(lone.Reconfigure(c.settings));
        EXPECT_STREQ(lone.archiver->resendSubject.data, c.subject);
        // SetWebPages was called once, but each Reconfigure passes here; a second AddPage would
        // make the count 2. Later settings change the enabled flag of the existing page.
        ASSERT_EQ(pages.pages.size(), 1u) << "the page is made once";
        EXPECT_STREQ(pages.pages[0]->GetName(), "archive");
        EXPECT_EQ(pages.pages[0]->GetKind(), CWebPage::kInherit);
        EXPECT_EQ(pages.pages[0]->enabled, c.enabled);
    }
    // The page serves the interface's images, scripts and style sheets
    // below it, as every page does.
    for (const char* folder : {"img", "scr", "css"})
        EXPECT_NE(pages.pages[0]->FindChild(folder), nullptr) << folder;
    CSendBuffer out;
    // The last row left the page enabled, so 503 (Service Unavailable) is not the answer of a page
    // that was switched off.
    EXPECT_EQ(pages.pages[0]->HandleRequest(nullptr, nullptr, &out), 503);
}

}  // namespace
