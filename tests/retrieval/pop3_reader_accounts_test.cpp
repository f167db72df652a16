// The POP3 Reader's accounts: numbered records read until the first one
// missing, catch-all and recipient forms, the usable-account test and its
// log lines, port and TLS warnings, a busy account taking its record's new
// settings, due times and job order on a driven clock, and the users' own
// downloads kept in line with the user database; the time-out and duration
// both clients take.
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "retrieval/imap_client.h"
#include "retrieval/pop3_client.h"
#include "retrieval/pop3_job.h"
#include "retrieval/pop3_reader_manager.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "users/users_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Shared by all tests here and not set back between them: the user download test leaves it minutes
// further on. Tests therefore have to work relative to testNow and not to its first value.
time_t testNow = 1800000000;
time_t TestClock()
{
    return testNow;
}

// The manager is declared last, so it is destroyed before the log and the folder it was given. Its
// files go under pop3/ in the temp folder, which lets a second manager on the same path act as a
// restart.
struct ReaderFixture {
    TempFolder folder;
    CXMLDocument descriptor;
    LinesLog log{"pop3reader", kLogDebug};
    CPOP3ReaderManager manager{folder.Path() + "pop3/"};

    ReaderFixture()
    {
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a constructor.
        EXPECT_TRUE(LoadShippedDescriptor(descriptor));
        log.SetTypeMask(0xFFFFFFFF);
        manager.SetLog(&log);
        manager.SetClock(TestClock);
    }
    // Each call loads a new config, so its lines replace the earlier records instead of adding to
    // them, and Configure("") stands for a section with no accounts. Settings of the section
    // itself can simply come before the first record.
    void Configure(const std::string& lines)
    {
        CConfig config;
        config.LoadText(("[POP3Reader]\n" + lines).c_str());
        manager.Configure(config, descriptor.root);
    }
    // Keeps the order of the manager's list, so tests can also use it to see how MakeJobs sorted
    // the accounts.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const auto& account : manager.Accounts())
            targets.push_back(account->target);
        return targets;
    }
    // The account ids of the POP3 client's pending jobs, in order.
    std::vector<std::string> PendingJobs()
    {
        std::vector<std::string> ids;
        // Only reads the list and leaves the jobs queued. Jobs of the IMAP client would not appear
        // here.
        for (CEmlJob* job = manager.POP3().jobs.pending.head; job; job = job->next)
            ids.emplace_back(job->accountId.data);
        return ids;
    }
};

// A record n with the settings every usable account needs, and extra lines.
std::string Record(int n, const std::string& email, const std::string& extra = "", const char* login = "login")
{
    const std::string k = "POP3Account";
    const std::string i = std::to_string(n);
    std::string lines = k + "Enable" + i + "=1\n" + k + "Email" + i + "=" + email + "\n" + k + "Server" + i +
                        "=mail.example.test\n";
    // A null login leaves out both the name and the password line, while the record still exists
    // and does not end the reading.
    if (login)
        lines += k + "Name" + i + "=" + login + "\n" + k + "Password" + i + "=secret\n";
    // Extra lines are written with "#" for the record number.
    std::string filled;
    // Every '#' is replaced, in values as well as in names: with n = 2, "POP3AccountPort#=995"
    // becomes "POP3AccountPort2=995". A value that needs a real '#' cannot be passed this way.
    for (char c : extra)
        filled += c == '#' ? i : std::string(1, c);
    return lines + filled;
}

}  // namespace

TEST(POP3ReaderAccounts, RecordsAreReadUntilTheFirstMissingOneAndDisabledOnesAreSkipped)
{
    ReaderFixture f;
    // Record 1 exists but is switched off, so reading passes over it to record 2. There is no
    // record 3, so record 4 is never reached.
    f.Configure(Record(0, "a@example.test") + "POP3AccountEnable1=0\nPOP3AccountName1=b\n" +
                Record(2, "c@example.test") + Record(4, "e@example.test"));
    EXPECT_EQ(f.Targets(), (std::vector<std::string>{"a@example.test", "c@example.test"}));
    const CPOP3Account& first = *f.manager.Accounts()[0];
    EXPECT_EQ(first.GetDisplayText(), "System Account login");
    EXPECT_EQ(first.credentials.password.data, std::string("secret"));
    // The record sets neither port nor schedule, so these are defaults: port 110, and a schedule
    // of 1440 minutes held in seconds, 86400.
    EXPECT_EQ(first.endpoint.port, 110);
    EXPECT_EQ(first.schedule, 1440 * 60);
    // The UID file's name is made from login and server, not from the target address.
    EXPECT_EQ(first.cache.UIDPath(), f.folder.Path() + "pop3/login@mail.example.test.uid");
}

TEST(POP3ReaderAccounts, TargetsRecipientsAndCatchAllForms)
{
    // Each case gives an address and extra record lines, then the routing they should lead to. A
    // domain is the text after the last '@' of an entry: "*@a.test,*@*,@b.test" gives "a.test",
    // "*" and "b.test", and a quoted local part such as "box@x" does not disturb it. Recipient
    // patterns are resolved at once for a single mailbox but kept for a catch-all, whose local
    // part is known only per message.
    struct Case {
        const char* name;
        std::string email;
        std::string extra;
        bool usable;
        bool catchAll;
        std::vector<std::string> domains;
        std::string recipient;
        std::string logLine;  // expected among the log's lines when not empty
    } cases[] = {
        {"plain address", "alice@example.test", "", true, false, {}, "alice@example.test", ""},
        {"catch-all from the address", "*@example.test", "", true, true, {"example.test"}, "", ""},
        {"catch-all from a bare @", "@example.test", "", true, true, {"example.test"}, "", ""},
        {"catch-all domain list",
         "box@example.test",
         "POP3AccountRadioCatchAll#=catchall\nPOP3AccountDomain#=*@a.test,*@*,@b.test\n",
         true,
         true,
         {"a.test", "*", "b.test"},
         "",
         ""},
        {"catch-all without domains takes the address's",
         "box@example.test",
         "POP3AccountRadioCatchAll#=catchall\n",
         true,
         true,
         {"example.test"},
         "",
         ""},
        {"individual mode keeps a *@ text out of catch-all",
         "*@example.test",
         "POP3AccountRadioCatchAll#=individual\nPOP3AccountRecipient#=x@local.test\n",
         true,
         false,
         {},
         "x@local.test",
         ""},
        {"*@ recipient takes the address's local part",
         "alice@first.test",
         "POP3AccountRecipient#=*@second.test\n",
         true,
         false,
         {},
         "alice@second.test",
         ""},
        {"catch-all takes the domain after a quoted local part",
         "\"box@x\"@example.test",
         "POP3AccountRadioCatchAll#=catchall\n",
         true,
         true,
         {"example.test"},
         "",
         ""},
        {"<localpart> is the local part alone",
         "alice@first.test",
         "POP3AccountRecipient#=<localpart>@second.test\n",
         true,
         false,
         {},
         "alice@second.test",
         ""},
        {"catch-all keeps <localpart> for each message",
         "*@first.test",
         "POP3AccountRecipient#=<localpart>@second.test\n",
         true,
         true,
         {"first.test"},
         "<localpart>@second.test",
         ""},
        {"a list of recipients makes a box without address usable",
         "box",
         "POP3AccountRecipient#=a@x.test, b@x.test\n",
         true,
         false,
         {},
         "a@x.test, b@x.test",
         ""},
        {"no usable address", "box", "", false, false, {}, "", "box: No suitable target email address configured"},
        {"no address at all", "", "", false, false, {}, "", "No suitable target email address configured"},
    };
    for (const Case& c : cases) {
        ReaderFixture f;
        f.Configure(Record(0, c.email, c.extra));
        // Must be fatal, since the checks below index the first account.
        ASSERT_EQ(f.manager.Accounts().size(), c.usable ? 1u : 0u) << c.name;
        if (!c.logLine.empty())
            EXPECT_TRUE(f.log.Has(c.logLine)) << c.name;
        // An unusable account is not in the list at all, so its log line is the only thing left to
        // check.
        if (!c.usable)
            continue;
        const CPOP3Account& account = *f.manager.Accounts()[0];
        EXPECT_EQ(account.routing.catchAll, c.catchAll) << c.name;
        EXPECT_EQ(account.routing.domains, c.domains) << c.name;
        EXPECT_EQ(account.routing.recipient, c.recipient) << c.name;
        // The target stays as configured, even where the recipient was rewritten or the domain
        // taken out of it.
        EXPECT_EQ(account.target, c.email) << c.name;
    }
}

TEST(POP3ReaderAccounts, ExportSettingsOfFilesAndAttachments)
{
    // Folders and names are kept with '\' separators, folders made when
    // missing; an export without a folder is off; a folder that cannot be
    // made leaves the account out.
    TempFolder exports;
    // A regular file where a parent folder would be needed makes "plain/sub" impossible to create,
    // whatever rights the tests run with.
    exports.Write("plain", "a file, not a folder");
    const std::string base = exports.Path();
    const std::string messages = base + "messages/in";
    const std::string attached = base + "attached";
    const std::string blocked = base + "plain/sub";
    // Expected paths need the '\' form the account stores. The case lines use '/', so the
    // conversion is tested too.
    auto windows = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    struct Case {
        const char* name;
        std::string extra;
        bool usable;
        CPOP3AccountExport expected;
        std::vector<std::string> madeFolders;
    };
    // The expected values start from a default CPOP3AccountExport, so a field not set here also
    // checks that the setting kept its default.
    CPOP3AccountExport files;
    files.forward = false;
    files.file = true;
    files.fileFolder = windows(messages);
    files.fileName = "{uid}\\mail";
    files.fileFormat = "Text";
    files.fileNameLength = 40;
    // This case's record gives no folder, format or length, so the last two go back to their
    // defaults and the export is off although OutFile is 1. The file name is still read.
    CPOP3AccountExport noFolder = files;
    noFolder.file = false;
    noFolder.fileFolder.clear();
    noFolder.fileFormat = "EML";
    noFolder.fileNameLength = CPOP3AccountExport::kDefaultNameLength;
    CPOP3AccountExport attachments;
    attachments.attachments = true;
    attachments.attachFolder = windows(attached);
    attachments.attachName = "part";
    attachments.attachNameLength = 12;
    attachments.attachMatches = {"*.pdf", "*.doc"};
    // Without a folder, attachments stays false, and with no matches configured the pattern is
    // "*".
    CPOP3AccountExport noAttachFolder;
    noAttachFolder.attachName = "part";
    noAttachFolder.attachMatches = {"*"};
    const Case cases[] = {
        {"message files",
         "POP3AccountOutFwd#=0\nPOP3AccountOutFile#=1\nPOP3AccountOutFileNameLen#=40\nPOP3AccountOutFileFolder#=" +
             messages + "\nPOP3AccountOutFileName#={uid}/mail\nPOP3AccountOutFileFormat#=Text\n",
         true,
         files,
         {messages}},
        {"message files without folder",
         "POP3AccountOutFwd#=0\nPOP3AccountOutFile#=1\nPOP3AccountOutFileName#={uid}/mail\n",
         true,
         noFolder,
         {}},
        {"attachments",
         "POP3AccountOutAttachment#=1\nPOP3AccountOutAttachmentFileNameLen#=12\n"
         "POP3AccountOutAttachmentFileFolder#=" +
             attached +
             "\nPOP3AccountOutAttachmentFileName#=part\nPOP3AccountOutAttachmentFileMatches#=*.pdf,*.doc\n",
         true,
         attachments,
         {attached}},
        {"attachments without folder", "POP3AccountOutAttachment#=1\nPOP3AccountOutAttachmentFileName#=part\n", true,
         noAttachFolder, {}},
        {"message folder that cannot be made",
         "POP3AccountOutFile#=1\nPOP3AccountOutFileFolder#=" + blocked +
             "\nPOP3AccountOutFileName#=m\nPOP3AccountOutFileFormat#=eml\n",
         false,
         {},
         {}},
        {"attachment folder that cannot be made",
         "POP3AccountOutAttachment#=1\nPOP3AccountOutAttachmentFileFolder#=" + blocked +
             "\nPOP3AccountOutAttachmentFileName#=part\n",
         false,
         {},
         {}},
    };
    for (const Case& c : cases) {
        ReaderFixture f;
        f.Configure(Record(0, "alice@example.test", c.extra));
        // Looks on disk with the '/' path: the folder must really be made there, although the
        // setting is stored with '\'.
        for (const std::string& made : c.madeFolders)
            EXPECT_TRUE(std::filesystem::is_directory(made)) << c.name << ": " << made;
        // The one line expected here serves both unusable cases, so a blocked message folder and a
        // blocked attachment folder must be reported alike.
        if (!c.usable) {
            EXPECT_TRUE(f.manager.Accounts().empty()) << c.name;
            EXPECT_TRUE(f.log.Has("Could not detect or create folder '" + windows(blocked) +
                                  "' email for 'alice@example.test' will not be collected until this is resolved"))
                << c.name;
            continue;
        }
        ASSERT_EQ(f.manager.Accounts().size(), 1u) << c.name;
        // Compared field by field, so that a failure shows which setting differs.
        const CPOP3AccountExport& read = f.manager.Accounts()[0]->exports;
        const CPOP3AccountExport& want = c.expected;
        EXPECT_EQ(read.forward, want.forward) << c.name;
        EXPECT_EQ(read.file, want.file) << c.name;
        EXPECT_EQ(read.fileFolder, want.fileFolder) << c.name;
        EXPECT_EQ(read.fileName, want.fileName) << c.name;
        EXPECT_EQ(read.fileFormat, want.fileFormat) << c.name;
        EXPECT_EQ(read.fileNameLength, want.fileNameLength) << c.name;
        EXPECT_EQ(read.attachments, want.attachments) << c.name;
        EXPECT_EQ(read.attachFolder, want.attachFolder) << c.name;
        EXPECT_EQ(read.attachName, want.attachName) << c.name;
        EXPECT_EQ(read.attachNameLength, want.attachNameLength) << c.name;
        EXPECT_EQ(read.attachMatches, want.attachMatches) << c.name;
    }
}

TEST(POP3ReaderAccounts, AnAccountWithoutLoginNameIsLeftOut)
{
    ReaderFixture f;
    // Record 0 has no login name. It is dropped with a log line, but the reading goes on to Bob's
    // record.
    f.Configure(Record(0, "alice@example.test", "", nullptr) + Record(1, "bob@example.test"));
    EXPECT_EQ(f.Targets(), std::vector<std::string>{"bob@example.test"});
    EXPECT_TRUE(f.log.Has("No login name configured"));
}

TEST(POP3ReaderAccounts, PortAndTlsWarnings)
{
    // The usual port depends on protocol and SSL together: 995 is reported without SSL and
    // accepted with it. The protocol name is read in any letter case, as "imap" shows. With SSL an
    // IP address as server is reported as well, even on the right port.
    struct Case {
        std::string extra;
        std::vector<std::string> warnings;
    } cases[] = {
        {"POP3AccountPort#=995\n",
         {"System Account 'login' has port configured to '995', normally POP3 uses port 110"}},
        {"POP3AccountPort#=995\nPOP3AccountSSL#=1\n", {}},
        {"POP3AccountProt#=IMAP\nPOP3AccountPort#=993\nPOP3AccountSSL#=1\n", {}},
        {"POP3AccountProt#=imap\nPOP3AccountPort#=110\n",
         {"System Account 'login' has port configured to '110', normally IMAP uses port 143"}},
        {"POP3AccountPort#=995\nPOP3AccountSSL#=1\nPOP3AccountServer#=192.0.2.7\n",
         {"System Account 'login' has SSL configured and an IP address of '192.0.2.7', SSL POP3 REQUIRES a host "
          "NAME"}},
    };
    for (const Case& c : cases) {
        ReaderFixture f;
        f.Configure(Record(0, "alice@example.test", c.extra));
        std::vector<std::string> warnings;
        // Keeps only the two kinds of warning under test, so other log lines cannot upset the
        // comparison and an empty list means that neither was written.
        for (const std::string& line : f.log.lines)
            if (line.find("has port configured") != std::string::npos ||
                line.find("REQUIRES a host NAME") != std::string::npos)
                warnings.push_back(line);
        EXPECT_EQ(warnings, c.warnings) << c.extra;
    }
}

TEST(POP3ReaderAccounts, ApopIsDroppedOnlyForTheConfiguredExemptHost)
{
    // The exempt host is given in another letter case than the record's mail.example.test and must
    // still match. An empty setting exempts no host, and another host's name leaves APOP in use.
    for (const char* exempt : {"", "MAIL.example.test", "other.example.test"}) {
        ReaderFixture f;
        f.Configure(std::string("APOPExemptHost=") + exempt + "\n" +
                    Record(0, "alice@example.test", "POP3AccountUseAPOP#=1\n"));
        ASSERT_EQ(f.manager.Accounts().size(), 1u);
        const bool dropped = std::string(exempt) == "MAIL.example.test";
        EXPECT_EQ(f.manager.Accounts()[0]->credentials.mechanism, dropped ? 0 : kPOP3LoginAPOP) << exempt;
    }
}

TEST(POP3ReaderAccounts, ABusyAccountTakesItsRecordsNewSettingsAndKeepsItsCheck)
{
    ReaderFixture f;
    f.Configure(Record(0, "alice@example.test", "POP3AccountSchedule#=10\n") + Record(1, "bob@example.test"));
    // One call makes at most one job, so only Alice, first in the list, gets busy while Bob stays
    // idle.
    ASSERT_EQ(f.manager.MakeJobs(), 1);
    ASSERT_EQ(f.PendingJobs(), std::vector<std::string>{"alice@example.test"});
    // The pointer is kept to show below that the same object takes the new settings. A replacement
    // would lose the link to the job already queued.
    const CPOP3Account* busy = f.manager.FindAccount("alice@example.test");
    ASSERT_TRUE(busy && busy->busy);

    // Alice's record changes (new schedule), Bob's is gone.
    f.Configure(Record(0, "alice@example.test", "POP3AccountSchedule#=20\n"));
    // Bob was idle, so his account goes at once with his record. Only a busy account has to wait.
    ASSERT_EQ(f.Targets(), std::vector<std::string>{"alice@example.test"});
    EXPECT_EQ(f.manager.FindAccount("alice@example.test"), busy);
    EXPECT_FALSE(busy->removal);
    EXPECT_TRUE(busy->busy);
    EXPECT_EQ(busy->schedule, 20 * 60);
    EXPECT_EQ(f.PendingJobs(), std::vector<std::string>{"alice@example.test"});

    // A busy account that its record no longer names waits for its job,
    // then goes with the next look for work.
    f.Configure("");
    // Still in the list because of its queued job, but marked for removal and reported as not
    // active.
    ASSERT_EQ(f.Targets(), std::vector<std::string>{"alice@example.test"});
    EXPECT_TRUE(busy->removal);
    EXPECT_FALSE(f.manager.IsAccountActive("alice@example.test", "1"));
    // Clearing the queue ends the pending check, and the next MakeJobs takes the account out of
    // the list. The pointer busy must not be used after that.
    f.manager.POP3().jobs.ClearPending();
    f.manager.MakeJobs();
    EXPECT_TRUE(f.Targets().empty());
}

TEST(POP3ReaderAccounts, DueTimesFollowTheScheduleOnTheDrivenClock)
{
    ReaderFixture f;
    f.Configure(Record(0, "alice@example.test", "POP3AccountSchedule#=10\n"));
    CPOP3Account& account = *f.manager.Accounts()[0];
    EXPECT_EQ(account.lastCheck, 0) << "a new account is due at once";
    // Sets the last check to exactly one schedule ago, 10 minutes or 600 s. An account is due only
    // when more than the schedule has passed: 600 s gives no job, 601 s after the ++testNow gives
    // one.
    account.EndCheck(testNow - 600, false);
    EXPECT_EQ(f.manager.MakeJobs(), 0) << "600 s after the last check of a 600 s schedule";
    // The first call walked to the end of the list; this one only sorts and starts over. Without
    // it the call after the clock moves would be the sorting one and make no job.
    EXPECT_EQ(f.manager.MakeJobs(), 0) << "past the end: sorted";
    ++testNow;
    EXPECT_EQ(f.manager.MakeJobs(), 1);
    EXPECT_TRUE(f.log.Has("System Account login queued to check email on server mail.example.test:110 (POP3)"));
    // Puts the clock back, so that testNow - 600 below again names the time given to EndCheck.
    --testNow;

    // The last check survives a restart in the UID file's time; a changed
    // setting of a running account makes it due at once.
    CPOP3ReaderManager restarted(f.folder.Path() + "pop3/");
    restarted.SetClock(TestClock);
    CConfig config;
    config.LoadText(("[POP3Reader]\n" + Record(0, "alice@example.test", "POP3AccountSchedule#=10\n")).c_str());
    restarted.Configure(config, f.descriptor.root);
    ASSERT_EQ(restarted.Accounts().size(), 1u);
    EXPECT_EQ(restarted.Accounts()[0]->lastCheck, testNow - 600);
    EXPECT_EQ(restarted.MakeJobs(), 0);
    // Set by hand to see that a change of settings clears it again.
    restarted.Accounts()[0]->noticeSent = true;
    CConfig changed;
    changed.LoadText(("[POP3Reader]\n" + Record(0, "alice@example.test", "POP3AccountRecipient#=b@x.test\n")).c_str());
    // Configures the existing account directly as record 0. The new record adds a recipient and
    // drops the schedule, so it differs from the one in use.
    restarted.Accounts()[0]->Configure(changed, f.descriptor.root, 0, CPOP3AccountDefaults{});
    EXPECT_EQ(restarted.Accounts()[0]->lastCheck, 0);
    EXPECT_FALSE(restarted.Accounts()[0]->noticeSent);
}

TEST(POP3ReaderAccounts, MakeJobsSortsAtTheEndOfTheListAndTakesTheOldestCheckFirst)
{
    ReaderFixture f;
    f.Configure(Record(0, "a@example.test", "POP3AccountSchedule#=10\n", "a") +
                Record(1, "b@example.test", "POP3AccountSchedule#=10\n", "b") +
                Record(2, "c@example.test", "POP3AccountSchedule#=10\n", "c"));
    // Gives every account a check just now, so the first walk finds nothing due and stops at the
    // end of the list.
    for (const auto& account : f.manager.Accounts())
        account->lastCheck = testNow;
    EXPECT_EQ(f.manager.MakeJobs(), 0) << "none due: the walk reaches the end";
    // All three are now overdue for their 600 s schedule, by different amounts: b was checked 3000
    // s ago, c 2000 s and a 1000 s. The sort by oldest check therefore gives b, c, a.
    f.manager.FindAccount("a@example.test")->lastCheck = testNow - 1000;
    f.manager.FindAccount("b@example.test")->lastCheck = testNow - 3000;
    f.manager.FindAccount("c@example.test")->lastCheck = testNow - 2000;
    EXPECT_EQ(f.manager.MakeJobs(), 0) << "past the end: sorts, makes none";
    EXPECT_EQ(f.Targets(), (std::vector<std::string>{"b@example.test", "c@example.test", "a@example.test"}));
    // One job per call, in sorted order. The fourth call is past the end again and makes none.
    EXPECT_EQ(f.manager.MakeJobs(), 1);
    EXPECT_EQ(f.manager.MakeJobs(), 1);
    EXPECT_EQ(f.manager.MakeJobs(), 1);
    EXPECT_EQ(f.manager.MakeJobs(), 0);
    EXPECT_EQ(f.PendingJobs(), (std::vector<std::string>{"b@example.test", "c@example.test", "a@example.test"}));
    // Busy accounts get no second job.
    EXPECT_EQ(f.manager.MakeJobs(), 0);
    // Sorting and walking take turns, so a single call without a job would prove little; with
    // several, the busy accounts are really looked at again.
    EXPECT_EQ(f.manager.MakeJobs(), 0);
    EXPECT_EQ(f.PendingJobs().size(), 3u);
}

namespace {

// A user of db with a download set up; settings as name=value lines.
void SaveUser(CUserDatabase& db, const char* name, const char* email, const std::vector<std::string>& settings)
{
    // Updates the user if the database has one of that name and otherwise makes a new record, so
    // tests can call this repeatedly to change a user.
    CUser* found = nullptr;
    std::unique_ptr<CUserRecord> user;
    if (db.FindUser(name, &found, 1) == kUsersOk && found) {
        // The record found is owned by the caller from here on, and the unique_ptr frees it on
        // return.
        user.reset(static_cast<CUserRecord*>(found));
    } else {
        delete found;
        user = std::make_unique<CUserRecord>(&db);
        user->SetUserName(name);
    }
    user->SetEmail(email);
    // The settings are loaded and marked as loaded before any is changed, so the changes go on top
    // of what the user already has.
    user->LoadSettings(false);
    user->settingsLoaded = true;
    for (const std::string& line : settings) {
        // Split at the first '=', so a value may contain more of them. Each line needs at least
        // one: without it the whole line would be passed as both name and value.
        const size_t eq = line.find('=');
        user->ChangeSetting(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    }
    // A fatal failure leaves only this helper, not the calling test, which goes on with its next
    // line.
    ASSERT_EQ(db.AddUser(user.get(), true), 1);
}

// A complete, enabled download, used for several users alike: they share login and server, and the
// account is told apart by the user's address. The schedule is in minutes, so 5 becomes the 300 s
// checked below.
const std::vector<std::string> kDownload = {"p3denable=on",     "p3dname=alice-login",     "p3dpassword=pw",
                                            "p3dserver=pop.example.test", "p3dport=110", "p3dprot=POP3",
                                            "p3daction=Delete", "p3dschedule=5", "p3dexpiretime=3"};

}  // namespace

TEST(POP3ReaderAccounts, UsersOwnDownloadsFollowTheDatabase)
{
    ReaderFixture f;
    CUserDatabase db;
    ASSERT_EQ(db.Open(f.folder.Path().c_str(), "email"), 0);
    f.manager.SetUserDatabase(&db);
    // One account from the section's records stands beside the users' own, to show that syncing
    // users leaves it alone.
    f.Configure("UserPOP3Readers=1\n" + Record(0, "sys@example.test"));
    SaveUser(db, "alice", "alice@example.test", kDownload);
    // Bob has his download switched off, so the first sync makes an account for Alice only.
    SaveUser(db, "bob", "bob@example.test", {"p3denable=off", "p3dname=bob"});
    f.manager.SyncUserAccounts();
    ASSERT_EQ(f.Targets(), (std::vector<std::string>{"sys@example.test", "alice@example.test"}));
    const CPOP3Account* alice = f.manager.FindAccount("alice@example.test");
    EXPECT_TRUE(alice->perUser);
    EXPECT_EQ(alice->GetDisplayText(), "User Account alice@example.test");
    EXPECT_EQ(alice->action, kPOP3Delete);
    EXPECT_EQ(alice->schedule, 300);
    EXPECT_EQ(std::string(alice->endpoint.host.data), "pop.example.test");
    EXPECT_EQ(alice->routing.recipient, "alice@example.test");
    EXPECT_TRUE(f.log.Has("User Account 'alice@example.test' creating"));

    // Within a minute nothing is looked at, even after a change.
    SaveUser(db, "bob", "bob@example.test", kDownload);
    // Tells the manager that the database has changed; saving a user alone does not. The next look
    // also needs more than 60 s since the last one, so Bob's account is missing at 60 s and there
    // at 61 s.
    f.manager.UsersChanged();
    testNow += 60;
    f.manager.SyncUserAccounts();
    EXPECT_EQ(f.manager.FindAccount("bob@example.test"), nullptr);
    testNow += 1;
    f.manager.SyncUserAccounts();
    EXPECT_NE(f.manager.FindAccount("bob@example.test"), nullptr);
    // Without a change since, nothing is looked at either.
    testNow += 61;
    // UsersChanged is left out on purpose here, so enough time has passed but Carol is not
    // noticed. The call made for Alice below brings her account in as well.
    SaveUser(db, "carol", "carol@example.test", kDownload);
    f.manager.SyncUserAccounts();
    EXPECT_EQ(f.manager.FindAccount("carol@example.test"), nullptr);

    // Alice switches her download off: her account is gone once idle.
    SaveUser(db, "alice", "alice@example.test", {"p3denable=off"});
    f.manager.UsersChanged();
    testNow += 61;
    f.manager.SyncUserAccounts();
    // Not active from the sync on, even though the account leaves the list only during a later
    // MakeJobs.
    EXPECT_FALSE(f.manager.IsAccountActive("alice@example.test", "1"));
    // A call makes at most one job and some calls only sort, so several are needed to get through
    // the list of four accounts. They also queue the checks that keep Bob's account busy further
    // down.
    for (int i = 0; i < 8; ++i)
        f.manager.MakeJobs();
    EXPECT_EQ(f.manager.FindAccount("alice@example.test"), nullptr);
    EXPECT_NE(f.manager.FindAccount("carol@example.test"), nullptr);
    EXPECT_NE(f.manager.FindAccount("sys@example.test"), nullptr);

    // Per-user downloads switched off: every user's account goes once its
    // check (queued above) is over.
    f.Configure("UserPOP3Readers=0\n" + Record(0, "sys@example.test"));
    testNow += 61;
    f.manager.SyncUserAccounts();
    f.manager.MakeJobs();
    // Switching the section's setting off does not pull an account away from its queued job. It
    // stays until the queue is cleared, and then goes in the following calls.
    EXPECT_NE(f.manager.FindAccount("bob@example.test"), nullptr) << "busy";
    f.manager.POP3().jobs.ClearPending();
    for (int i = 0; i < 8; ++i)
        f.manager.MakeJobs();
    // The account from the section's record had a job cleared too, but it is still configured and
    // so stays.
    EXPECT_EQ(f.Targets(), std::vector<std::string>{"sys@example.test"});
}

TEST(POP3ReaderAccounts, TimeOutAndDurationReachBothClientsOnlyTogether)
{
    // The two settings work only as a pair. If both are missing, both clients get 60 and 6000; if
    // either is 0, the other is ignored too: with Timeout=30 and Duration=0 no client takes the
    // 30.
    struct Case {
        std::string lines;
        int32_t pop3Timeout, pop3Duration, imapTimeout, imapDuration;
    } cases[] = {
        {"", 60, 6000, 60, 6000},
        {"Timeout=30\nDuration=5\n", 30, 5, 30, 5},
        // Either at 0 leaves each client with its own.
        {"Timeout=30\nDuration=0\n", CPOP3Client::kStateTimeout, CPOP3Client::kDuration,
         CIMAPClient::kTimeoutSeconds, CIMAPClient::kDurationSeconds},
        {"Timeout=0\nDuration=5\n", CPOP3Client::kStateTimeout, CPOP3Client::kDuration,
         CIMAPClient::kTimeoutSeconds, CIMAPClient::kDurationSeconds},
    };
    for (const Case& c : cases) {
        ReaderFixture f;
        f.Configure(c.lines + Record(0, "a@example.test"));
        // The casts give both clients one common type, so the same checks run through their base
        // class.
        for (CEmailProtocolClient* client : {static_cast<CEmailProtocolClient*>(&f.manager.POP3()),
                                             static_cast<CEmailProtocolClient*>(&f.manager.IMAP())}) {
            const bool pop3 = client == &f.manager.POP3();
            // Without a connection the loop below would pass without checking anything.
            ASSERT_GT(client->connections.count, 0);
            for (int32_t i = 0; i < client->connections.count; ++i) {
                const CMultiplexerConnection* connection = client->connections.GetAt(i);
                // The time-out sits in the connection's state machine and the duration in the
                // connection itself, so each connection is checked for both.
                EXPECT_EQ(connection->machine->timeout, pop3 ? c.pop3Timeout : c.imapTimeout) << c.lines;
                EXPECT_EQ(connection->duration, pop3 ? c.pop3Duration : c.imapDuration) << c.lines;
            }
        }
    }
}

TEST(POP3ReaderAccounts, AnAccountWithoutAPortTakesTheSectionsOrItsProtocolsUsualOne)
{
    // Without any port the protocol and SSL decide: 110 or 995 for POP3, 143 or 993 for IMAP. A
    // record's port of 0 or -1 counts as not set, so IMAP still gets 143, while 1143 is taken as
    // it is.
    struct Case {
        std::string lines;
        int32_t port;
    } cases[] = {
        {"", 110},
        {"POP3AccountSSL#=1\n", 995},
        {"POP3AccountProt#=IMAP\n", 143},
        {"POP3AccountProt#=IMAP\nPOP3AccountSSL#=1\n", 993},
        {"POP3AccountProt#=IMAP\nPOP3AccountPort#=0\n", 143},
        {"POP3AccountProt#=IMAP\nPOP3AccountPort#=-1\n", 143},
        {"POP3AccountProt#=IMAP\nPOP3AccountPort#=1143\n", 1143},
        // The section's port stands for every protocol when it is set.
        {"Port=2110\nPOP3AccountProt#=IMAP\n", 2110},
        {"Port=2110\n", 2110},
    };
    for (const Case& c : cases) {
        ReaderFixture f;
        const bool section = c.lines.rfind("Port=", 0) == 0;
        // A leading Port= line belongs to the section and must stand before the record; the rest
        // has to pass through Record to get its number. For "Port=2110\nPOP3AccountProt#=IMAP\n"
        // the line break is at 9, so the cut is 10 and the record gets the protocol line. Without
        // a section line the cut is 0 and everything goes to the record.
        const size_t cut = section ? c.lines.find('\n') + 1 : 0;
        f.Configure(c.lines.substr(0, cut) + Record(0, "a@example.test", c.lines.substr(cut)));
        ASSERT_EQ(f.manager.Accounts().size(), 1u) << c.lines;
        EXPECT_EQ(f.manager.Accounts()[0]->endpoint.port, c.port) << c.lines;
    }
}
