// The mail server application's component set: every place in its fixed
// order, made by the factory or stood in for, the processes handed to the
// processor, the stores lent to the components, and the end that deletes
// each object once.
#include "mailcore/app/mail_server_app.h"

#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "host/admin_reply.h"
#include "net/http_request.h"
#include "core/xml/xml_document.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/app/subsystem_tool.h"
#include "host/command_args.h"
#include "host/loop_waiter.h"
#include "host/main_loop.h"
#include "host/service_host.h"
#include "tests/support/foundation/sz_list_of.h"
#include "mailcore/exchange/exchange_unavailable.h"
#include "mailcore/app/stand_in_component.h"
#include "mailcore/app/server_users.h"
#include "mailcore/app/stand_in_process.h"
#include "mailcore/app/user_change_listener.h"
#include "tests/support/core/lines_log.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "storage/sql_database.h"
#include "storage/sql_result.h"
#include "storage/sql_statement.h"
#include "tests/support/wait_until.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A working folder made current for the test.
class MailServerAppTest : public ::testing::Test {
protected:
    // Declared before inFolder because members are built in this order and destroyed in reverse:
    // the path exists when the scope takes it, and the scope ends while the folder object is still
    // alive.
    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
};

// A process made by a maker, which counts its deletions.
int censorDeletions = 0;
// The count is a global, so it can still be read after the object and its application are gone.
// Tests that read it set it to 0 first, as it carries over from one test to the next.
class MadeCensor : public CStandInProcess {
public:
    MadeCensor() : CStandInProcess("Censor", "censor", 2) {}
    ~MadeCensor() override { ++censorDeletions; }
};

// The SMTP server's place: configured users, and the list it was handed.
class UsersServer : public CStandInComponent, public CServerUsers {
public:
    // Takes the display name and section that the SMTP server's place has, so the set looks the
    // same with this object in it.
    UsersServer() : CStandInComponent("SMTP Server", "smtpserver", {}) {}
    // Returning itself is what lets the application reach the two user methods below. The import
    // reads ConfiguredUsers and gives its result back through SetUsers.
    CServerUsers* ServerUsers() override { return this; }
    std::vector<std::string> ConfiguredUsers() override { return configured; }
    void SetUsers(std::vector<std::string> users) override { handed = std::move(users); }
    void SetProductText(const char*, const char*) override {}

    // One address nobody has, one that is a known user's own and one that is that user's alias, so
    // an import has to add exactly one user from the three.
    std::vector<std::string> configured = {"new@local.org", "known@local.org", "alias@local.org"};
    // Replaced whole by each SetUsers call, so it holds the latest list and not a sum of them.
    std::vector<std::string> handed;
};

// A process that hears of changed users, noting the order of the calls.
std::vector<std::string>* heard = nullptr;
// The section name goes into each note, so two objects of this class can be told apart in one
// shared list.
class ListeningProcess : public CStandInProcess, public CUserChangeListener {
public:
    ListeningProcess(const char* name, const char* section) : CStandInProcess(name, section) {}
    CUserChangeListener* UserChangeListener() override { return this; }
    void OnUserChanged(CUserRecord* user, bool isNew) override
    {
        if (heard)
            heard->push_back(std::string(GetSectionName()) + ":" + user->GetName() + (isNew ? ":new" : ""));
    }
};

// The application with its log kept as lines.
class LoggedApp : public CMailServerApp {
public:
    using CMailServerApp::CMailServerApp;
    // Kept at debug level so that tests can look for detailed lines too.
    CLog* CreateLog() override { return new LinesLog("app", kLogDebug); }
    // The cast holds because CreateLog above makes the log a LinesLog. Call it after OpenLog.
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

// A LoggedApp of the tests' names, its log open and its components built.
class StartedApp : public LoggedApp {
public:
    // The virtual CreateLog reaches LoggedApp's version here, because that base is complete by the
    // time this body runs. Overrides in a class derived from StartedApp are not yet in force
    // during these calls.
    StartedApp() : LoggedApp(0, "Maker", "", "Product", "", "1.0", "1")
    {
        // Opened before the components are built, so that a line logged while building has a log
        // to go to.
        OpenLog();
        BuildComponents();
    }
};

// Names come in index order, so comparing the result with a list checks the order as well as the
// set.
std::vector<std::string> DisplayNames(const CMailServerApp& app)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < app.GetComponentCount(); ++i)
        names.push_back(app.GetComponent(i)->GetDisplayName());
    return names;
}

}  // namespace

TEST_F(MailServerAppTest, ComponentsAndProcessesStandInTheirFixedOrder)
{
    CComponentFactory factory;
    // The one place given a maker; the factory's other entries are left as they were constructed.
    factory.processes[kProcessCensor] = MakeProcess<MadeCensor>;
    censorDeletions = 0;
    {
        CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1", factory);
        EXPECT_EQ(app.BuildComponents(), 0);
        // The first four names are components in their own right, with the processor fourth; the
        // mail processes follow from "SMTP Splitter" on. Adding or moving a place means changing
        // this list.
        const std::vector<std::string> expected = {
            "SMTP Server", "POP3 Reader", "SMTP Relay", "Email Processor", "SMTP Splitter", "SPAM Blocker",
            "Antivirus",   "Blocker",     "Censor",     "Responder",       "Router",        "Group",
            "Alerter",     "Attachments", "IMAP Push",  "Web Folders",     "Archiver",      "Legitimizer",
            "Market",      "Adverts",     "Secure"};
        EXPECT_EQ(DisplayNames(app), expected);

        CEmailProcessor* processor = app.GetEmailProcessor();
        ASSERT_NE(processor, nullptr);
        ASSERT_EQ(processor->ProcessCount(), kProcessCount);
        for (int32_t id = 0; id < kProcessCount; ++id) {
            // The expected section and submit flag come from the factory's own table, so this loop
            // checks that the objects agree with the table and not with a second copy of it.
            const ComponentPlace& place = CComponentFactory::ProcessPlaceOf(static_cast<MailProcessId>(id));
            CEmailProcess* process = processor->GetProcess(id);
            // The same pointer must come from both sides: the processor's index and the
            // application's process id name one object, not two alike.
            EXPECT_EQ(process, app.GetMailProcess(static_cast<MailProcessId>(id)));
            EXPECT_STREQ(process->GetSectionName(), place.section);
            EXPECT_EQ(process->runOnSubmitted, place.runOnSubmitted) << place.section;
            // Each process must point back to the processor it was handed to.
            EXPECT_EQ(process->owner, processor);
        }
        EXPECT_NE(dynamic_cast<MadeCensor*>(app.GetMailProcess(kProcessCensor)), nullptr);
        // The 2 is the priority given in MadeCensor's constructor, so it must survive being handed
        // to the processor.
        EXPECT_EQ(app.GetMailProcess(kProcessCensor)->priority, 2);
        EXPECT_NE(app.GetUserDB(), nullptr);
        // The path is relative, so it appears in the temporary folder that the fixture made
        // current.
        EXPECT_TRUE(folder.Exists("data/users"));
        // Ends the set while the application still lives. The count of components falls to 0 and
        // the censor is deleted at once, not later in the destructor.
        app.EndComponents();
        EXPECT_EQ(app.GetComponentCount(), 0);
        EXPECT_EQ(censorDeletions, 1);
    }
    // Read again after the application's destructor: still 1, so the destructor did not delete the
    // censor a second time.
    EXPECT_EQ(censorDeletions, 1);
}

// The counterpart of the test above: EndComponents is not called, so the destructor alone has to
// delete the components.
TEST_F(MailServerAppTest, AnApplicationLeftWithItsComponentsDeletesEachOnce)
{
    CComponentFactory factory;
    factory.processes[kProcessCensor] = MakeProcess<MadeCensor>;
    censorDeletions = 0;
    {
        CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1", factory);
        ASSERT_EQ(app.BuildComponents(), 0);
    }
    // A count of 0 would mean a leak and 2 a double deletion, for instance by both the application
    // and the processor.
    EXPECT_EQ(censorDeletions, 1);
}

TEST_F(MailServerAppTest, ConfigurationLendsEachComponentItsStores)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    // Nothing is loaded into it, so this also shows that Configure succeeds without a
    // configuration text.
    CConfig config;
    CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1");
    app.BuildComponents();
    // Configure answers 1 on success, unlike BuildComponents and LoadText, which answer 0.
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);

    // The roles stand in the order in which the component must receive its stores, as the vectors
    // are compared element by element.
    struct Case {
        MailComponentId id;
        std::vector<CMailStores::Role> roles;
    } cases[] = {
        {kComponentSMTPServer, {CMailStores::kRecv, CMailStores::kIn}},
        {kComponentPOP3Reader, {CMailStores::kRecv, CMailStores::kIn, CMailStores::kProcess}},
        {kComponentSMTPRelay,
         {CMailStores::kQueue, CMailStores::kOut, CMailStores::kRetry, CMailStores::kError, CMailStores::kSent}},
    };
    for (const Case& c : cases) {
        auto* standIn = dynamic_cast<CStandInComponent*>(app.GetMailComponent(c.id));
        ASSERT_NE(standIn, nullptr);
        // Holds addresses of the application's own stores, so the check demands the very same
        // objects and would fail on copies.
        std::vector<CEmailStore*> expected;
        for (CMailStores::Role role : c.roles)
            expected.push_back(&app.GetStore(role));
        EXPECT_EQ(standIn->Stores(), expected) << standIn->GetDisplayName();
        EXPECT_EQ(standIn->Processor(), app.GetEmailProcessor());
    }
    // The store folders are made in the working folder as a result of the configuration.
    EXPECT_TRUE(folder.Exists("emailin"));
    EXPECT_TRUE(folder.Exists("emailerror"));
    app.EndComponents();
}

TEST_F(MailServerAppTest, ServerUsersAreImportedOnceWithRandomPasswordsAndBecomeLocal)
{
    CComponentFactory factory;
    factory.components[kComponentSMTPServer] = [](const ComponentWiring&) -> std::unique_ptr<CServiceAppComponent> {
        return std::make_unique<UsersServer>();
    };
    // Router stands before Alerter in the fixed order, which is why the reversed order of
    // notification shows in the notes.
    factory.processes[kProcessRouter] = [](const ComponentWiring&) -> std::unique_ptr<CEmailProcess> {
        return std::make_unique<ListeningProcess>("Router", "router");
    };
    factory.processes[kProcessAlerter] = [](const ComponentWiring&) -> std::unique_ptr<CEmailProcess> {
        return std::make_unique<ListeningProcess>("Alerter", "alerter");
    };
    std::vector<std::string> calls;
    // Points at a local vector, which is declared before the application and so outlives it.
    heard = &calls;
    LoggedApp app(0, "Maker", "", "Product", "", "1.0", "1", factory);
    app.OpenLog();
    app.BuildComponents();
    CUserDatabase* db = app.GetUserDB();
    ASSERT_NE(db, nullptr);
    {
        // This user exists before the import and covers two of the server's three addresses, one
        // as the main address and one as an alias.
        CUserRecord known(db);
        known.SetUserName("known");
        known.SetEmail("known@local.org");
        known.SetPassword("kept-password");
        known.SetAliases({"alias@local.org"});
        ASSERT_EQ(db->AddUser(&known, true), 1);
    }

    app.ImportServerUsers();
    // The cast is valid because the factory entry above fills this place with a UsersServer.
    auto* server = static_cast<UsersServer*>(app.GetMailComponent(kComponentSMTPServer));
    // Sorted because the order of the list is not part of what is checked.
    std::sort(server->handed.begin(), server->handed.end());
    // The server gets aliases as well as main addresses, for the user just imported and for the
    // one already there.
    EXPECT_EQ(server->handed, (std::vector<std::string>{"alias@local.org", "known@local.org", "new@local.org"}));
    for (const char* address : {"new@local.org", "known@local.org", "alias@local.org"})
        EXPECT_NE(app.GetLocalAddresses().Find(address), nullptr) << address;
    // The listeners hear of the new user, last component first.
    EXPECT_EQ(calls, (std::vector<std::string>{"alerter:new@local.org:new", "router:new@local.org:new"}));
    // Three addresses were configured and two already belonged to a user, so the count is 1.
    EXPECT_TRUE(app.Lines().Has("Imported 1 Users"));

    CUser* found = nullptr;
    // FindUser answers 0 when it finds the user and passes the record out through the pointer.
    // That record is handed back with DeleteRecord below.
    ASSERT_EQ(db->FindUser("new@local.org", &found, 1), 0);
    auto* imported = static_cast<CUserRecord*>(found);
    const std::string password = imported->GetPassword();
    // The password is random, so only its form can be checked: six characters, each a letter or a
    // digit from 1 to 9, with 0 left out.
    EXPECT_EQ(password.size(), 6u);
    EXPECT_EQ(password.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ123456789"),
              std::string::npos)
        << password;
    EXPECT_TRUE(imported->GetSettingBool("userauditenable"));
    db->DeleteRecord(&found);

    // Known now: a second import adds nobody.
    calls.clear();
    app.ImportServerUsers();
    EXPECT_TRUE(calls.empty());

    // A removed user's addresses leave the table.
    CUserRecord gone(db);
    // This record is never added to the database; it only carries the addresses that OnUserRemoved
    // is to take out of the local table.
    gone.SetEmail("known@local.org");
    gone.SetAliases({"alias@local.org"});
    app.OnUserRemoved(&gone);
    // The second call finds the addresses already gone and must change nothing, so a repeated
    // notice does no harm.
    app.OnUserRemoved(&gone);
    EXPECT_EQ(app.GetLocalAddresses().Find("known@local.org"), nullptr);
    EXPECT_EQ(app.GetLocalAddresses().Find("alias@local.org"), nullptr);
    // Another user's address must stay, which shows that the removal is limited to the given
    // record.
    EXPECT_NE(app.GetLocalAddresses().Find("new@local.org"), nullptr);
    // Cleared before the vector it points at goes out of scope, so that listeners in later tests
    // do not write to it.
    heard = nullptr;
    app.EndComponents();
}

TEST_F(MailServerAppTest, ConfigurationSwitchesAndTheImportFieldMap)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    StartedApp app;
    // The line is counted by equality with the whole text, so the reason after the bracket has to
    // match too.
    const std::string failed = std::string("Exchange integration failed (") + kExchangeNotAvailable + ")";
    const std::string noPath = "Scheduled user import CSV file path missing, disabling scheduled user import";
    // Each configuration in turn, with whether integration is then active,
    // how many attempts have been logged so far and the schedule's state.
    struct Case {
        const char* text;
        bool active;
        int attempts;
        bool csvOn;
        int noPathLines;
    } cases[] = {
        {"[SMTPSender]\nExchangeIntegration=Exchange\n", false, 0, false, 0},
        {"[SMTPSender]\nExchangeIntegration=exchange\n", true, 1, false, 0},
        {"[SMTPSender]\nExchangeIntegration=exchange\n", true, 1, false, 0},
        {"[SMTPSender]\nExchangeIntegration=\n", false, 1, false, 0},
        {"[SMTPSender]\nExchangeIntegration=exchange\n[Users]\nUserImportScheduleCSV=1\n", true, 2, false, 1},
        {"[Users]\nUserImportScheduleCSV=1\nUserImportScheduleCSVPath=users.csv\n", false, 2, true, 1},
    };
    // The setting is matched by case, so "Exchange" leaves integration off. "exchange" turns it on
    // and logs one failed attempt, and the same value again logs no second one. Emptying it turns
    // it off, so the next "exchange" makes attempt 2. Active follows the setting, although the
    // attempt failed.
    for (const Case& c : cases) {
        // A new configuration each time, so a key missing from a text is really absent, while the
        // application keeps its state from case to case.
        CConfig config;
        ASSERT_EQ(config.LoadText(c.text), 0);
        ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
        // The log is not cleared between cases, which is why the expected counts are running
        // totals.
        const auto& lines = app.Lines().lines;
        EXPECT_EQ(app.IsExchangeActive(), c.active) << c.text;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), failed), c.attempts) << c.text;
        EXPECT_EQ(app.IsCSVImportScheduled(), c.csvOn) << c.text;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), noPath), c.noPathLines) << c.text;
    }

    CConfig mapped;
    // Entries are split at commas and then at the first colon. "nocolon" has no colon and "empty:"
    // has no value, so both are dropped, while "mail:mail:x" maps mail to "mail:x".
    ASSERT_EQ(mapped.LoadText("[Users]\nUserImportFieldMap=name:givenName,nocolon,empty:,mail:mail:x\n"), 0);
    app.Configure(&mapped, descriptor.root, 0);
    using Map = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(app.ImportFieldMap(), (Map{{"name", "givenName"}, {"mail", "mail:x"}}));
    CConfig unmapped;
    // With no usable entry the map must end up empty and not keep the pairs of the configuration
    // before.
    ASSERT_EQ(unmapped.LoadText("[Users]\nUserImportFieldMap=nocolon\n"), 0);
    app.Configure(&unmapped, descriptor.root, 0);
    EXPECT_TRUE(app.ImportFieldMap().empty());
    app.EndComponents();
}

TEST_F(MailServerAppTest, UserVerbsReachTheUserDatabaseAndItsLocalAddresses)
{
    StartedApp app;
    // Builds a full request text, gives it to the application as the admin interface would and
    // copies the answer into reply.
    auto run = [&app](const char* verb, const std::string& query, const std::string& body, std::string* reply) {
        const std::string head = std::string("POST /") + verb + "?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
        CStr raw(static_cast<int32_t>(head.size() + body.size()), (head + body).data());
        CHTTPRequest request;
        // The head's length tells the request where the body starts within raw, so it must be the
        // size of the head alone.
        request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
        CAdminReply answer;
        // The verb passed here picks the command. An answer may carry no text at all, and its null
        // data is turned into an empty string, since a std::string cannot be built from null.
        const int32_t result = app.Command(verb, &request, &answer);
        *reply = answer.text.data ? std::string(answer.text.data, answer.text.length) : "";
        return result;
    };
    std::string reply;
    ASSERT_EQ(run("USERADD", "u=ann", "u=ann\np=pw\ne=ann@local.org", &reply), kAdminSuccess) << reply;
    EXPECT_EQ(run("USERGETEMAILLIST", "", "", &reply), kAdminSuccess);
    // The semicolon is part of the match, as the list ends each address with one.
    EXPECT_NE(reply.find("ann@local.org;"), std::string::npos) << reply;
    // This verb takes the user's name as the plain body, where USERADD takes lines of key and
    // value.
    ASSERT_EQ(run("USERDELETE", "", "ann", &reply), kAdminSuccess);
    EXPECT_EQ(run("USERGETEMAILLIST", "", "", &reply), kAdminSuccess);
    EXPECT_EQ(reply.find("ann@local.org"), std::string::npos) << reply;
    // An unknown verb is reported as not handled, which is different from a failure.
    EXPECT_EQ(run("NOSUCHVERB", "", "", &reply), kAdminNotHandled);
    app.EndComponents();
}

TEST_F(MailServerAppTest, DiskCheckReadsItsMinimumsInMegabytesAndPercent)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    StartedApp app;
    uint64_t availableKB = 0;
    int32_t queries = 0;
    // Stands in for the system's answer about a folder's volume. All folders report the same
    // volume of 100 GB, and the free space is read by reference, so each case can set it just
    // before the check.
    app.SetVolumeQuery([&availableKB, &queries](const char*, DiskVolume& volume) {
        ++queries;
        volume.device = 1;
        volume.name = "/";
        volume.totalKB = 100ull * 1024 * 1024;
        volume.availableKB = availableKB;
        return true;
    });
    // The processor has no administrators here: a low volume is logged and
    // no alert can go out.
    struct Case {
        // Minimums are in megabytes or percent and the volume is in KB. 200 MB is 204,800 KB:
        // 203,776 alerts, while exactly 204,800 is enough. Ten percent of 100 GB is 10 GB, so 9 GB
        // alerts and 11 GB does not. With the defaults, 50 MB is below both limits.
        const char* text;
        uint64_t availableKB;
        DiskCheckResult result;
    } cases[] = {
        {"[Directories]\nDiskMinSpace=200\nDiskMinPc=0\n", 199 * 1024, kDiskAlertNoAdmin},
        {"[Directories]\nDiskMinSpace=200\nDiskMinPc=0\n", 200 * 1024, kDiskSpaceOk},
        {"[Directories]\nDiskMinSpace=0\nDiskMinPc=10\n", 9ull * 1024 * 1024, kDiskAlertNoAdmin},
        {"[Directories]\nDiskMinSpace=0\nDiskMinPc=10\n", 11ull * 1024 * 1024, kDiskSpaceOk},
        {"[Directories]\n", 50 * 1024, kDiskAlertNoAdmin},  // shipped defaults: 100 MB, 5%
    };
    for (const Case& c : cases) {
        CConfig config;
        ASSERT_EQ(config.LoadText(c.text), 0);
        ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
        availableKB = c.availableKB;
        // Cleared so that the line looked for below can only come from this case.
        app.Lines().lines.clear();
        queries = 0;
        EXPECT_EQ(app.CheckDiskSpace(), c.result) << c.text << c.availableKB;
        EXPECT_EQ(queries, 9) << "every store's folder is looked at";
        // The line must appear when space is low and must be absent when it is not, so both
        // directions are checked.
        EXPECT_EQ(app.Lines().Has("No admin email addresses defined cannot send email disk space alert"),
                  c.result == kDiskAlertNoAdmin)
            << c.text << c.availableKB;
    }
    app.EndComponents();
}

// The loop looks at the stores' volumes on the pass numbered 10,000
// (counting from 0), before that pass's network step, and not earlier.
TEST_F(MailServerAppTest, ProcessingLoopChecksTheDiskOnItsTenThousandthPass)
{
    class PassCountingApp : public StartedApp {
    public:
        // Notes how many volume queries had been made when each pass reached the hook, so entry n
        // belongs to the pass numbered n.
        void PassHook() override
        {
            queriesAtPass.push_back(queries);
            // Passes are numbered from 0, so the entry with size 10,001 is pass 10,000, the last
            // one needed. Stopping here ends the loop.
            if (queriesAtPass.size() == 10001)
                GetServiceHost().Stop("test");
        }
        int32_t queries = 0;
        std::vector<int32_t> queriesAtPass;
    };
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    PassCountingApp app;
    CConfig config;
    ASSERT_EQ(config.LoadText("[Directories]\n"), 0);
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
    // Replaces the sleep with nothing, so ten thousand passes take little time.
    app.GetMainLoop().SetSleeper([](int32_t) {});
    // Dates the last configuration check at the present moment, so that one is not overdue as the
    // loop starts.
    app.GetMainLoop().SetLastConfigCheck(time(nullptr));
    app.SetVolumeQuery([&app](const char*, DiskVolume& volume) {
        ++app.queries;
        volume.device = 1;
        volume.name = "/";
        volume.totalKB = 100ull * 1024 * 1024;
        // The volume is reported as entirely free, so the check finds nothing to alert about.
        volume.availableKB = volume.totalKB;
        return true;
    });
    // The loop waits on the In folder's watch; a handle that stays readable
    // ends every wait at once, so that the passes run without waiting.
    class AlwaysReady : public CLoopWaiter {
    public:
        AlwaysReady()
        {
            EXPECT_EQ(pipe(fds), 0);
            // One byte in the pipe is enough, as it is never read: the read end stays readable for
            // the object's whole life.
            EXPECT_EQ(write(fds[1], "x", 1), 1);
        }
        ~AlwaysReady() override
        {
            close(fds[0]);
            close(fds[1]);
        }
        int WaitHandle() override { return fds[0]; }
        // Leaves the byte in the pipe on purpose. Reading it would empty the pipe, and the
        // following waits would no longer end at once.
        int OnHandleReady() override { return 0; }
        int fds[2];
    } ready;
    app.GetMainLoop().AddWaiter(&ready);
    EXPECT_EQ(app.ProcessingLoop(), 0);
    // The loop was given a pointer to a local, which is destroyed before the application, so it
    // has to be taken out again.
    app.GetMainLoop().RemoveWaiter(&ready);
    // Stops the test on a wrong size, because the two lines below index up to entry 10,000.
    ASSERT_EQ(app.queriesAtPass.size(), 10001u);
    EXPECT_EQ(app.queriesAtPass[9999], 0) << "no check before the pass numbered 10,000";
    EXPECT_EQ(app.queriesAtPass[10000], 9) << "each of the nine stores' folders, once";
    app.EndComponents();
}

// A subsystem's tool slot: empty, the option says it is not in this build;
// filled, the tool gets the application and the arguments and its answer
// decides.
TEST_F(MailServerAppTest, SubsystemToolsRunWhenFilledAndSaySoWhenMissing)
{
    // Only the log is opened. The tool runner needs no components, so none are built and none have
    // to be ended.
    LoggedApp app(0, "Maker", "", "Product", "", "1.0", "1");
    app.OpenLog();
    std::unique_ptr<CSZList> arguments(NewSZList({"quarn", "-testdkim", "message.eml"}));
    // The rule behind the results: a tool's answer of 0 means done, any other, such as 3, means
    // failed, and an empty slot gives its own result without a call.
    struct Case {
        bool filled;
        int answer;
        SubsystemToolResult result;
    } cases[] = {{false, 0, kToolNotInBuild}, {true, 0, kToolDone}, {true, 3, kToolFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        app.Lines().lines.clear();
        std::string seen;
        // Stays empty in the first case, which is how a missing subsystem is expressed.
        SubsystemTool tool;
        if (c.filled) {
            // Captures by reference, which is fine because the tool is called within the same pass
            // of the loop.
            tool = [&](CMailServerApp& called, const CSZList* given) {
                EXPECT_EQ(&called, &app);
                // Arguments count from 0 with the program's name first, so 2 is "message.eml", the
                // value after the option.
                seen = ArgumentAt(given, 2);
                return c.answer;
            };
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RunSubsystemTool(tool, app, arguments.get()), c.result);
        const std::string error = ::testing::internal::GetCapturedStderr();
        // The message names the option as it was given, argument 1. With a filled slot nothing may
        // be written to the error output.
        EXPECT_EQ(error, c.filled ? "" : "-testdkim: not available in this build\n");
        // The log gets its own wording of the same fact, also only when the slot is empty.
        EXPECT_EQ(app.Lines().Has("Command line option is not available in this build"), !c.filled);
        EXPECT_EQ(seen, c.filled ? "message.eml" : "");
    }
}

namespace {

// A global because the clock is a plain function that cannot capture anything. The test gives it a
// new value before the first periodic work.
time_t periodicNow = 2'000'000'000;
time_t PeriodicClock()
{
    return periodicNow;
}

}  // namespace

TEST_F(MailServerAppTest, PeriodicWorkWaitsForIdlePassesAndPrunesRoutesWhenDue)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    StartedApp app;
    // Set before Configure, so that times taken from the clock from then on come from periodicNow.
    app.SetPeriodicClock(PeriodicClock);
    CConfig config;
    // Routes are kept for 30 days, and the CSV import is due every minute with a file that does
    // not exist, so each attempt leaves a line in the log.
    ASSERT_EQ(config.LoadText("[Users]\nRoutesInExpire=30\nUserImportScheduleCSV=1\n"
                              "UserImportScheduleCSVPath=missing.csv\nUserImportScheduleCSVMins=1\n"),
              0);
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
    CUserDatabase* db = app.GetUserDB();
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 60; i++)
        db->Routes().AddRoute(false, ("s" + std::to_string(i) + "@far.example").c_str(), "in@local.org", 1, 2);
    db->Unlock();
    // Routes expire thirty days after their last use.
    periodicNow = time(nullptr) + 31 * 86400;

    const std::string missing = "Scheduled user import from CSV: file missing.csv missing, retry 1 minute";
    const std::string compact = "User Compact: Started...";
    // Each step: seconds on the clock, idle passes, then whether the CSV
    // schedule looked for its file and whether the routes were pruned.
    struct Step {
        // Seconds add up, so the steps stand at 0, 0, 1, 61, 61, 961 and 962. The pruning check
        // first runs at 61. At 961 exactly 900 seconds have passed, which is not yet enough; at
        // 962 it runs again. The step with 256 passes shows that this number itself is still too
        // few.
        int64_t seconds;
        int passes;
        bool looked;
        bool pruned;
    } steps[] = {
        {0, 8, false, false},     // too few idle passes for any work
        {0, 9, true, false},      // the imports run from 9 on
        {1, 256, false, false},   // the missing file is looked for again a minute later
        {60, 257, true, true},    // above 256 passes the pruning check runs
        {0, 300, false, false},   // pruning checked at most every 15 minutes
        {900, 300, true, false},
        {1, 300, true, true},
    };
    int at = 0;
    for (const Step& step : steps) {
        periodicNow += step.seconds;
        app.Lines().lines.clear();
        // The number of idle passes is handed in directly, so no loop has to run and no time has
        // to pass.
        app.PeriodicWork(step.passes);
        EXPECT_EQ(app.Lines().Has(missing), step.looked) << "step " << at;
        EXPECT_EQ(app.Lines().Has(compact), step.pruned) << "step " << at;
        // The closing line must be there right after the call, so a pruning that starts also ends
        // within the same piece of work.
        EXPECT_EQ(app.Lines().Has("User Compact: Complete"), step.pruned) << "step " << at;
        ++at;
    }
    app.EndComponents();
}

// The route counts of the mail the processor handles are committed on a
// thread of their own: while another program holds the user file, the
// processing loop counts without waiting on it, and the count is not lost
// but committed once the file is free.
TEST_F(MailServerAppTest, RouteCountsOfProcessedMailOutwaitALockedUserFile)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    StartedApp app;
    CConfig config;
    // Makes local.org a domain of this server, so the message below goes from a remote sender to a
    // local recipient.
    ASSERT_EQ(config.LoadText("[SMTPServer]\nDomains=local.org\n"), 0);
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
    ASSERT_NE(app.GetEmailProcessor(), nullptr);
    const std::string path = "data/users/email.db";
    // A second connection plays the other program. It opens the same file by its path in the
    // working folder.
    CSQLDatabase other;
    ASSERT_TRUE(SqlSucceeded(other.Open(path.c_str())));
    // Keeps other connections from writing to the file until the COMMIT below.
    ASSERT_TRUE(SqlSucceeded(other.ExecuteSQL("BEGIN EXCLUSIVE TRANSACTION;")));

    CEmail email;
    const std::string raw = "From: <far@remote.org>\r\nSubject: s\r\n\r\nbody\r\n";
    // Held as the base type because AttachSource takes the pointer in that form; the cast on the
    // next line reaches the buffer of the actual stream.
    std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
    static_cast<CMemStream*>(stream.get())->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    email.AttachSource(stream, -1);
    email.SetSender("far@remote.org");
    email.envelope.AddRecipient("me@local.org");
    // Called while this same thread still holds the file through the other connection. If it
    // waited for the file, the COMMIT that frees it could not be reached in the meantime.
    app.GetEmailProcessor()->RecordRecipients(&email);
    ASSERT_TRUE(SqlSucceeded(other.ExecuteSQL("COMMIT;")));

    // Opens a new read-only connection for each look. It gives -1 when the file cannot be opened
    // or read, so a busy moment counts as not yet and is tried again.
    auto counted = [&] {
        CSQLDatabase reader;
        reader.SetOpenFlags(kSqlOpenReadOnly);
        // The sum over an empty table is NULL in SQL; coalesce makes it 0, which keeps it apart
        // from the -1 of a failed read.
        CSQLStatement query("SELECT coalesce(sum(nRCount),0) FROM tabRouteStats;");
        return SqlSucceeded(reader.Open(path.c_str())) && query.Execute(&reader, 1) == kSqlRow
                   ? query.GetInt64(0)
                   : -1;
    };
    // Polled, as the commit happens on another thread at a time of its own. The total has to be
    // exactly 1.
    EXPECT_TRUE(WaitUntil([&] { return counted() == 1; }, 60000)) << counted();
    app.EndComponents();
}

TEST_F(MailServerAppTest, DirectoryImportsReadTheirSourcesAndASafeSecurity)
{
    CXMLDocument descriptor;
    ASSERT_TRUE(LoadShippedDescriptor(descriptor));
    StartedApp app;
    // Without a setting the transport is StartTls with the certificate verified. "Plain" is
    // accepted with a capital, but the unknown word "None" falls back to StartTls and not to an
    // unencrypted connection. Verification is switched off by its own key alone.
    struct Case {
        const char* text;
        LdapTransport transport;
        bool verify;
        const char* caFile;
    } cases[] = {
        {"[Users]\n", LdapTransport::StartTls, true, ""},
        {"[Users]\nUserImportLDAPSecurity=ldaps\nUserImportLDAPCAFile=/etc/corp.pem\n", LdapTransport::Ldaps, true,
         "/etc/corp.pem"},
        {"[Users]\nUserImportLDAPSecurity=Plain\n", LdapTransport::Plain, true, ""},
        {"[Users]\nUserImportLDAPSecurity=None\nUserImportLDAPVerify=0\n", LdapTransport::StartTls, false, ""},
    };
    // A reference into the application, so it shows the values of the latest Configure without
    // being fetched again.
    const CScheduledUserImports& imports = app.GetScheduledImports();
    for (const Case& c : cases) {
        CConfig config;
        ASSERT_EQ(config.LoadText(c.text), 0);
        ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
        // Both sources take their security from the same LDAP keys, so every case is checked on
        // each of them.
        for (const DirectorySource* source : {&imports.ldapSource, &imports.activeDirectorySource}) {
            EXPECT_EQ(source->security.transport, c.transport) << c.text;
            EXPECT_EQ(source->security.verifyCertificate, c.verify) << c.text;
            EXPECT_EQ(source->security.caFile, c.caFile) << c.text;
        }
    }

    CConfig config;
    ASSERT_EQ(config.LoadText("[Users]\nUserImportScheduleADir=1\nUserImportScheduleADirMins=15\n"
                              "UserImportDomain=corp.example\nUserImportMachine=dc1\nUserImportAdmin=CORP/admin\n"
                              "UserImportAdminPass=secret\nUserImportFilter=(objectClass=user)\n"
                              "UserImportScheduleLDAP=1\nUserImportLDAPBaseDN=dc=corp\nUserImportLDAPPort=636\n"),
              0);
    ASSERT_EQ(app.Configure(&config, descriptor.root, 0), 1);
    EXPECT_TRUE(imports.activeDirectory.on);
    EXPECT_EQ(imports.activeDirectory.minutes, 15);
    const DirectorySource& domain = imports.activeDirectorySource;
    // Joined into one string, so a mismatch shows all the fields together. The slash in
    // "CORP/admin" becomes a backslash, and the port is 0 because the configured 636 belongs to
    // the LDAP source alone.
    EXPECT_EQ(domain.baseDN + "|" + domain.host + "|" + std::to_string(domain.port) + "|" + domain.bindDN + "|" +
                  domain.password + "|" + domain.filter,
              "corp.example|dc1|0|CORP\\admin|secret|(objectClass=user)");
    EXPECT_TRUE(imports.ldap.on);
    EXPECT_EQ(imports.ldapSource.baseDN + "|" + std::to_string(imports.ldapSource.port), "dc=corp|636");
    app.EndComponents();
}

namespace {

// An installation over an earlier one registers the Exchange plug-in of the
// application's version: that cannot be done here, and the installation log
// says so (or that there is no plug-in) before the antivirus engine is
// installed.
TEST_F(MailServerAppTest, UpgradeInstallSaysThePluginRegistrationIsNotAvailable)
{
    // The file with the application's version in its name, here 1.0, is preferred. Without it the
    // plain name is used, and with neither the log says that no plug-in was found.
    struct {
        std::vector<std::string> files;
        const char* line;
    } const cases[] = {
        {{"exchangeplugin.dll", "exchangeplugin1.0.dll"},
         "Exchange plug-in registration of exchangeplugin1.0.dll: not available on this platform"},
        {{"exchangeplugin.dll"}, "Exchange plug-in registration of exchangeplugin.dll: not available on this platform"},
        {{}, "Exchange plug-in registration: no plug-in found"},
    };
    for (const auto& test : cases) {
        for (const std::string& name : test.files)
            folder.Write(name, "not a library");
        // A new application for each case, so nothing it found before can affect the next one.
        CMailServerApp app(0, "Maker", "", "Product", "", "1.0", "1");
        // The installation writes to the log it is given, so the test can read the lines without
        // opening the application's own.
        LinesLog install("install", kLogDebug);
        app.UpgradeInstall(&install);
        // More than two lines are allowed, but at least two must exist before the first two are
        // read below.
        ASSERT_GE(install.lines.size(), 2u);
        EXPECT_EQ(install.lines[0], test.line);
        EXPECT_EQ(install.lines[1], "Installing Antivirus...");
        // Removes this case's files, as the folder is shared by the cases and a left-over plug-in
        // would change the next result.
        for (const std::string& name : test.files)
            std::filesystem::remove(folder.Path(name));
    }
}

}  // namespace
