// The real quarn as a mail server: messages left in its stores by an earlier
// run move on at the start, a run that did not end cleanly sends the first
// message of each working store to the Error store, the components start in
// their fixed order, and the e-mail processor's, the user administration's
// and the store administration's verbs answer through the administration
// server to curl; the archive store beside it is started,
// restarted after a kill and stopped with it. The TLS settings of the
// service section hold for its servers (openssl s_client) and its relay (a
// smart host with a certificate of a private CA).
#include "quarn_admin_fixture.h"

#include "core/crypto/encrypted_file.h"
#include "core/crypto/rsa_key_file.h"
#include "core/crypto/xor_cipher.h"
#include "message/store_email.h"
#include "storage/email_store.h"
#include "tests/support/child_processes.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/host/admin_verb.h"
#include "tests/support/net/ostrel_folder.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/store_message_files.h"
#include "tests/support/users/slapd_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/net/relay_script_server.h"
#include "foundation/text/quoting.h"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

class QuarnMailServer : public QuarnAdmin {
protected:
    // Leaves messages named by ids in the folder, as an earlier run of quarn
    // would (under the store's display name when given). Their files are
    // dated a minute back: a store's first pass mirrors the files older than
    // its own start, and a quick start can fall in the second they were
    // written.
    void Leave(const std::string& folder, const std::vector<std::string>& ids, const char* sender = "ann@remote.org",
               const char* display = nullptr)
    {
        std::filesystem::create_directories(folder);
        CEmailStore store;
        ASSERT_EQ(store.Open(display ? display : folder.c_str(), ("./" + folder + "/").c_str(), false, 0), 0);
        for (const std::string& id : ids) {
            CStoreEmail email;
            AttachRaw(email, "Message-ID: <" + id + "@remote.org>\r\nFrom: <" + sender + ">\r\nSubject: " + id +
                                 "\r\n\r\nbody\r\n");
            email.SetUID(id.c_str());
            email.SetContentWrite(1);
            email.SetSender(sender);
            email.envelope.AddRecipient("bob@local.org");
            ASSERT_EQ(store.Add(&email), 0) << id;
        }
        const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::last_write_time(entry.path(), earlier);
    }

    // Waits until every folder holds its count of messages; false after 30 s.
    bool AwaitCounts(const std::map<std::string, int>& counts)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            bool all = true;
            for (const auto& [folder, count] : counts)
                all = all && MessageFilesIn(folder) == count;
            if (all)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Starts quarn with the Administrator's password kept in the cipher's
    // text form and the configuration lines given.
    void StartAdministered(const std::string& configuration)
    {
        ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
        CStr stored(RSAStringForm(kDefaultRSAKeyFile, kAdminPassword).c_str());
        QuoteEscape(stored);
        Start(std::string("[Administrator]\nPassword=") + stored.data + "\n" + configuration);
    }

    // An administration verb with its query, logged in as the Administrator.
    CurlAnswer Ask(const std::string& query, std::vector<std::string> more = {})
    {
        const std::vector<std::string> login = {"--digest", "-u", std::string("Administrator:") + kAdminPassword};
        more.insert(more.begin(), login.begin(), login.end());
        return CurlGet(base + "?ACTION=" + query, more);
    }

    static void WriteScrambled(const char* path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        CEncryptedFile file(path, new CXorCipher);
        CStr value(static_cast<int32_t>(text.size()), text.data());
        ASSERT_GE(file.Write(&value, "wb"), 0);
    }
};

// The ostrel processes whose parent is parent.
std::vector<int> OstrelChildren(int parent)
{
    return ChildrenNamed(parent, "ostrel");
}

// Where each text first occurs in text; npos when it does not.
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& parts)
{
    std::vector<size_t> at;
    for (const std::string& part : parts)
        at.push_back(text.find(part));
    return at;
}

}  // namespace

TEST_F(QuarnMailServer, LeftMessagesMoveOnAtTheStartAndComponentsStartInOrder)
{
    Leave("emailin", {"in1", "in2", "in3"});
    Leave("emailout", {"out1", "out2"});
    Leave("emailprocess", {"process1"});
    Leave("emailrecv", {"recv1"});
    // The relay runs no delivery session, so that the queue keeps what it gets.
    Start("[SMTPServer]\nDomains=local.org\n[SMTPSender]\nConnections=0\n");
    EXPECT_TRUE(AwaitCounts({{"emailqueue", 6}, {"emailin", 0}, {"emailprocess", 0}, {"emailrecv", 0}}))
        << MessageFilesIn("emailqueue") << " queued";
    EXPECT_EQ(MessageFilesIn("emailerror"), 0);
    EXPECT_EQ(Stop(), 0);

    const std::string log = ReadFile(kQuarnLog);
    std::vector<std::string> lines = {"Incoming mail directory: ./emailin/", "Mail error directory: ./emailerror/"};
    for (const char* name : {"SMTP Server", "POP3 Reader", "SMTP Relay", "Email Processor", "SMTP Splitter",
                             "SPAM Blocker", "Antivirus", "Blocker", "Censor", "Responder", "Router", "Group",
                             "Alerter", "Attachments", "IMAP Push", "Web Folders", "Archiver", "Legitimizer",
                             "Market", "Adverts", "Secure"})
        lines.push_back(std::string("Setting up component '") + name + "'");
    for (const char* line : {"Starting...", "Requeuing stores...", "Starting processing", "Terminating"})
        lines.push_back(line);
    const std::vector<size_t> at = Positions(log, lines);
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_NE(at[i], std::string::npos) << lines[i] << "\n" << log;
        if (i > 0 && at[i] != std::string::npos && at[i - 1] != std::string::npos) {
            EXPECT_LT(at[i - 1], at[i]) << lines[i - 1] << " before " << lines[i];
        }
    }
    const std::string chain = ReadFile("logs/Email Processor.log");
    EXPECT_NE(chain.find("Process 0(5):SMTP Splitter"), std::string::npos) << chain;
    EXPECT_LT(chain.find("Process 15(5):Adverts"), chain.find("Process 16(5):Secure")) << chain;
}

TEST_F(QuarnMailServer, OnlyAMessageInHandAtTwoUncleanEndsInARowIsKeptAside)
{
    Leave("emailqueue", {"queue1", "queue2"});
    Leave("emailout", {"out1", "out2", "out3"});
    // The run-status file that a run which did not end leaves behind.
    WriteFile("quarnrun.status", "Running");
    // The relay, which would deliver the queue, stays idle.
    const std::string configuration = "[SMTPServer]\nDomains=local.org\n[SMTPSender]\nConnections=0\n";
    Start(configuration);
    // One unclean end: nothing is kept aside; what the relay had in hand
    // goes back into the queue, to be sent again.
    EXPECT_TRUE(AwaitCounts({{"emailerror", 0}, {"emailqueue", 5}, {"emailout", 0}}))
        << MessageFilesIn("emailerror") << " kept aside, " << MessageFilesIn("emailqueue") << " queued";

    // The program ends again without a clean end, with one of the same
    // messages in the relay's hands once more: that one alone is kept aside.
    child->Signal(SIGKILL);
    ASSERT_EQ(child->Wait(30000, nullptr), CChildProcess::kEnded);
    child = std::make_unique<CChildProcess>();
    CEmailStore queue;
    ASSERT_EQ(queue.Open("Queue", "./emailqueue/", false, 0), 0);
    for (std::unique_ptr<CEmail> email = queue.GetFirst(); email; email = queue.GetNext()) {
        const char* uid = email->GetUID();
        if (uid && std::string(uid) == "out1")
            queue.Delete(email.get());
    }
    Leave("emailout", {"out1"});
    Launch();
    AwaitListening();
    EXPECT_TRUE(AwaitCounts({{"emailerror", 1}, {"emailqueue", 4}, {"emailout", 0}}))
        << MessageFilesIn("emailerror") << " kept aside, " << MessageFilesIn("emailqueue") << " queued";
    EXPECT_EQ(Stop(), 0);
    CEmailStore errors;
    ASSERT_EQ(errors.Open("Error", "./emailerror/", false, 0), 0);
    std::vector<std::string> kept;
    for (std::unique_ptr<CEmail> email = errors.GetFirst(); email; email = errors.GetNext()) {
        const char* error = email->metaValues.Get("error");
        EXPECT_EQ(std::string(error ? error : ""), "This email may have caused an unrecoverable error in the application");
        kept.push_back(email->GetUID() ? email->GetUID() : "");
    }
    EXPECT_EQ(kept, std::vector<std::string>{"out1"});
    EXPECT_FALSE(std::filesystem::exists("quarnrun.status")) << "a clean end leaves none";
}

TEST_F(QuarnMailServer, ProcessorVerbsAnswerCurlThroughTheAdministrationServer)
{
    WriteScrambled("data/XXR.dat", "old@far.org:1;kept@far.org:1");
    WriteScrambled("data/XXDI.dat", "local.org;other.org");
    const utimbuf hourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime("data/XXDI.dat", &hourAgo), 0);
    StartAdministered("[SMTPServer]\nDomains=local.org\n");

    // The older recipient file became routes and was kept as a backup.
    CurlAnswer recipients = Ask("GETOUTBOUNDRECIPIENTS");
    EXPECT_EQ(recipients.status, 200);
    EXPECT_EQ(recipients.body, "old@far.org:1;kept@far.org");
    EXPECT_FALSE(std::filesystem::exists("data/XXR.dat"));
    EXPECT_TRUE(std::filesystem::exists("data/XXR.dat.bak"));

    EXPECT_EQ(Ask("SETOUTBOUNDRECIPIENTS", {"--data-binary", "+new@far.org\n-old@far.org\n"}).status, 200);
    EXPECT_EQ(Ask("GETOUTBOUNDRECIPIENTS").body, "kept@far.org:1;new@far.org");

    struct Case {
        const char* query;
        int status;
        const char* body;
    } cases[] = {
        {"GETDOMAININDEX", 200, "local.org;other.org"},
        {"GETDOMAININDEX&ifmodifiedsince=-60", 304, ""},
        {"GETDOMAININDEX&ifmodifiedsince=-7200", 200, "local.org;other.org"},
    };
    for (const Case& c : cases) {
        CurlAnswer answer = Ask(c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    // The application's own stores answer the store administration.
    CurlAnswer listed = Ask("EMAILSTORE&store=error&verb=list");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.rfind("<store total=", 0), 0u) << listed.body;
    EXPECT_EQ(Ask("EMAILSTORE&store=nosuch&verb=list").status, 204) << "no such store";
    EXPECT_EQ(Stop(), 0);

    // The routes live in the user database, so a new run answers the same.
    child = std::make_unique<CChildProcess>();
    Launch();
    AwaitListening();
    EXPECT_EQ(Ask("GETOUTBOUNDRECIPIENTS").body, "kept@far.org:1;new@far.org");
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnMailServer, TheLocalArchiveStoreRunsWithQuarnAndComesBackAfterAKill)
{
    if (std::filesystem::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs this machine: the store would be its service";
    OstrelPorts ports;
    ASSERT_TRUE(LayOutOstrelFolder(folder.string() + "/", ports));
    WriteFile("ostrel.cfg", OstrelPortLines(ports));
    // No Location: a store on this machine is the default.
    Start("[Archiver]\nArchiveStorePort=" + std::to_string(ports.admin) +
          "\nArchiveStoreIndexPort=" + std::to_string(ports.index) +
          "\nArchiveStoreQueryPort=" + std::to_string(ports.query) + "\n");
    const int quarn = static_cast<int>(child->Pid());

    // The Archiver's and the Attachments' clients share one store.
    std::vector<int> running;
    ASSERT_TRUE(WaitUntil([&] { return (running = OstrelChildren(quarn)).size() == 1; }, 30000))
        << running.size() << " stores";
    ASSERT_TRUE(WaitUntil([&] { return Connects(ports.index); }, 30000));
    // Killed once the processing loop runs, whose idle passes look after it.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(kQuarnLog).find("Starting processing") != std::string::npos; }, 30000));
    const int first = running[0];
    kill(first, SIGKILL);
    EXPECT_TRUE(WaitUntil(
        [&] {
            running = OstrelChildren(quarn);
            return running.size() == 1 && running[0] != first;
        },
        30000))
        << running.size() << " stores\n"
        << ReadFile("logs/Archiver.log") << ReadFile("logs/Attachments.log");
    // A second start would have come with the first, on the same pass that
    // saw the store end: once the new store listens, none other runs.
    EXPECT_TRUE(WaitUntil([&] { return Connects(ports.index); }, 30000));
    EXPECT_EQ(OstrelChildren(quarn).size(), 1u) << "started again once";

    EXPECT_EQ(Stop(), 0);
    for (int pid : running)
        EXPECT_NE(kill(pid, 0), 0) << "the store ended with quarn";
    for (int pid : OstrelChildren(quarn))
        kill(pid, SIGKILL);

    // quarn killed outright: its store ends too, and frees its ports for
    // the next start, which runs one store again.
    child = std::make_unique<CChildProcess>();
    Launch();
    AwaitListening();
    const int second = static_cast<int>(child->Pid());
    ASSERT_TRUE(WaitUntil([&] { return (running = OstrelChildren(second)).size() == 1; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return Connects(ports.index); }, 30000));
    kill(second, SIGKILL);
    child->Wait(30000, nullptr);
    const int orphan = running[0];
    EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(orphan) && !Connects(ports.index); }, 30000))
        << "the store outlived quarn";
    child = std::make_unique<CChildProcess>();
    Launch();
    AwaitListening();
    const int third = static_cast<int>(child->Pid());
    EXPECT_TRUE(WaitUntil([&] { return OstrelChildren(third).size() == 1 && Connects(ports.index); }, 30000));
    EXPECT_EQ(Stop(), 0);
    for (int pid : OstrelChildren(third))
        kill(pid, SIGKILL);
}

namespace {

// How a reply is compared with a row's text.
enum class ReplyMatch { Exact, Starts, Holds, Lacks, Any };

// One administration request and what it answers.
struct VerbRow {
    std::string query;
    std::string body;  // sent with POST when not empty
    int status;
    std::string reply;
    ReplyMatch match;
};

bool ReplyMatches(const VerbRow& row, const std::string& body)
{
    switch (row.match) {
    case ReplyMatch::Exact:
        return body == row.reply;
    case ReplyMatch::Starts:
        return body.rfind(row.reply, 0) == 0;
    case ReplyMatch::Holds:
        return body.find(row.reply) != std::string::npos;
    case ReplyMatch::Lacks:
        return body.find(row.reply) == std::string::npos;
    case ReplyMatch::Any:
        return true;
    }
    return false;
}

// The files below folder, logs left out, whose text holds part.
int FilesHolding(const std::filesystem::path& folder, const std::string& part)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".log")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        count += text.str().find(part) != std::string::npos;
    }
    return count;
}

}  // namespace

class QuarnAdminVerbs : public QuarnMailServer {
protected:
    // Runs the rows in order; each failure names its row.
    void RunRows(const std::vector<VerbRow>& rows)
    {
        for (size_t i = 0; i < rows.size(); ++i) {
            const VerbRow& row = rows[i];
            std::vector<std::string> more;
            if (!row.body.empty())
                more = {"--data-binary", row.body};
            CurlAnswer answer = Ask(row.query, more);
            EXPECT_EQ(answer.status, row.status) << "row " << i << ": " << row.query << "\n" << answer.body;
            EXPECT_TRUE(ReplyMatches(row, answer.body))
                << "row " << i << ": " << row.query << "\n" << answer.body << "\nexpected: " << row.reply;
        }
    }
};

TEST_F(QuarnAdminVerbs, UserVerbsAnswerCurlWithTheirCodes)
{
    SlapdServer directory;
    const bool slapd = ProgramAvailable(SlapdServer::kSlapd);
    if (slapd) {
        const std::string started = directory.Start();
        ASSERT_TRUE(started.empty()) << started;
    }
    // The import reaches the directory over StartTLS, trusting its
    // certificate by the setting.
    StartAdministered("[SMTPServer]\nDomains=local.org\n[Users]\nUserImportLDAPCAFile=" + directory.CertFile() + "\n");
    using M = ReplyMatch;
    const std::string empty = "<users>\n</users>\n";
    std::vector<VerbRow> rows = {
        {"USERGETLIST", "", 200, empty, M::Exact},
        {"LISTGET&store=users", "", 200, empty, M::Exact},
        {"LISTGET&store=Users", "", 501, "", M::Any},  // another store: not the users' verb
        {"USERADD", "p=x", 400, "", M::Any},
        {"USERADD&u=ann", "u=ann\np=pw\ne=ann@local.org\nd=Ann", 200, "", M::Exact},
        {"USERADD&u=ann", "u=ann\np=pw2", 500, "User 'ann' already exists", M::Exact},
        {"USERADD&u=bo&m=get&p=s3cret&e=bo%40local.org", "", 200, "", M::Exact},
        {"USERGET&u=ann", "", 200, "<user>u=ann&#10;p=pw&#10;d=Ann&#10;e=ann@local.org", M::Starts},
        {"USERGET&u=nobody", "", 404, "", M::Any},
        {"USERGETLIST", "", 200, "<user><username>bo</username>\r\n<uid>bo</uid>\r\n<email>bo@local.org</email>",
         M::Holds},
        {"USERGETEMAILLIST", "", 200, "ann@local.org;", M::Holds},
        {"USERSET", "d=x", 400, "", M::Any},
        {"USERSET&u=cy", "u=cy\np=pw\ne=cy@local.org", 200, "", M::Exact},
        {"USERSETPASS&u=ann", "", 400, "", M::Any},
        {"USERSETPASS&u=nobody&p=x", "", 404, "", M::Any},
        {"USERSETPASS&u=ann&p=n3w", "", 200, "", M::Exact},
        {"USERGET&u=ann", "", 200, "p=n3w&#10;", M::Holds},
        {"USERIMPORT&src=csv", "dee,pw,dee@local.org,Dee\r\nshort,line\r\n", 200, "Added 1, Updated 0, Deleted 0",
         M::Exact},
        {"USERIMPORT&src=csv", "", 500, "Missing data", M::Exact},
        {"USERIMPORT&src=xml", "", 400, "Unrecognized source option 'xml'", M::Exact},
        {"USERMAILSHOT&sender=a%40local.org&subject=Hi&content=Hello", "", 200, "", M::Exact},
        {"USERDELETE", "", 400, "", M::Any},
        {"USERDELETE", "bo\nnobody\n", 404, "", M::Any},  // the answer follows the last name
        {"USERGET&u=bo", "", 404, "", M::Any},
        {"USERDELETE", "ann\n", 200, "", M::Exact},
        {"USERGETEMAILLIST", "", 200, "ann@local.org", M::Lacks},
    };
    if (slapd) {
        // The bind password travels in the cipher's text form.
        auto import = [&](const std::string& password, const char* base = "ou=people,dc=corp,dc=example") {
            return "USERIMPORT&src=ldap&domain=" + QueryEncoded(base) +
                   "&machine=127.0.0.1&port=" + std::to_string(directory.port) +
                   "&admin=" + QueryEncoded(SlapdServer::kAdmin) +
                   "&adminpass=" + QueryEncoded(RSAStringForm(kDefaultRSAKeyFile, password)) +
                   "&filter=" + QueryEncoded("(objectClass=inetOrgPerson)");
        };
        rows.push_back({import("wrong"), "", 500, "LDAP Bind failure: Invalid credentials", M::Exact});
        rows.push_back({import(SlapdServer::kAdminPassword), "", 200, "Added 2, Updated 0, Deleted 0", M::Exact});
        rows.push_back({"USERGETEMAILLIST", "", 200, "alice@corp.example;", M::Holds});
        // Entries that break the name or the settings rule are left out.
        const std::string hostile = import(SlapdServer::kAdminPassword, SlapdServer::kHostileBase);
        rows.push_back({hostile, "", 200, "Added 1, Updated 0, Deleted 0; ", M::Starts});
        rows.push_back({hostile, "", 200, "; User name '../../../x' refused: it holds '/' or '\\'", M::Holds});
        rows.push_back({hostile, "", 200, "; Setting 'd' of user 'eve' refused: it holds a control character", M::Holds});
        rows.push_back({"USERGET&u=eve", "", 404, "", M::Any});
        rows.push_back({"USERGET&u=dora", "", 200, "d=Dora Good&#10;", M::Holds});
    }
    RunRows(rows);
    EXPECT_EQ(Stop(), 0);
    const std::string log = ReadFile(kQuarnLog);
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "a password in a logged URL is masked";
    if (!slapd)
        GTEST_SKIP() << "slapd is not installed: the directory import was not tried";
}

// Names that cannot be one file name, settings values that hold a control
// byte and import files that cannot be opened beneath the import folder
// answer 400 with their reason (or are named after the import's counts) and
// store nothing; the service stays up and takes good requests after them.
TEST_F(QuarnAdminVerbs, HostileUserNamesValuesAndImportFilesAnswerBadRequest)
{
    std::filesystem::create_directories("imports/sub");
    WriteFile("imports/list.csv", "ann,pw,ann@local.org,Ann\r\n");
    WriteFile("outside.csv", "eve,pw,eve@local.org,Eve\r\n");
    std::filesystem::create_symlink("loop-b", "imports/loop-a");
    std::filesystem::create_symlink("loop-a", "imports/loop-b");
    std::filesystem::create_symlink(std::filesystem::absolute("outside.csv"), "imports/out.csv");
    StartAdministered("[SMTPServer]\nDomains=local.org\n[Users]\nUserImportFolder=imports\n");
    using M = ReplyMatch;
    const std::string longName(300, 'n');
    const std::string refused = "' refused: it holds a control character";
    RunRows({
        {"USERADD&u=" + QueryEncoded("../../outside/victim"), "p=pw", 400,
         "User name '../../outside/victim' refused: it holds '/' or '\\'", M::Exact},
        {"USERADD&u=" + QueryEncoded("/../../abs") + "&m=get&p=pw", "", 400, "User name '/../../abs' refused", M::Starts},
        {"USERADD&u=" + longName, "p=pw", 400, "refused: it is longer than 250 bytes", M::Holds},
        {"USERADD&u=fresh", "u=..\np=pw", 400, "User name '..' refused", M::Starts},
        {"USERSET&u=" + QueryEncoded("a\r\ninjected"), "p=pw", 400, "refused: it holds a control character", M::Holds},
        {"USERIMPORT&src=csv", "ok,pw,ok@local.org,Ok\r\n../x,pw,x@local.org,X\r\n", 200,
         "Added 1, Updated 0, Deleted 0; Line 2: User name '../x' refused", M::Starts},
        {"USERIMPORT&src=csv&file=" + longName, "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=sub%2F" + longName + "%2Fx.csv", "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=loop-a", "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=loop-a%2Fx.csv", "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=out.csv", "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=..%2Foutside.csv", "", 400, "is outside the import folder", M::Holds},
        {"USERIMPORT&src=csv&file=list.csv", "", 200, "Added 1, Updated 0, Deleted 0", M::Exact},
        {"USERGETLIST", "", 200, "<username>ann</username>", M::Holds},
        {"USERGETLIST", "", 200, "eve", M::Lacks},
        {"USERGETLIST", "", 200, "victim", M::Lacks},
        // A value holding a control byte would add a line to the user's
        // settings text, or cut one.
        {"USERADD&u=eve&m=get&p=pw&d=" + QueryEncoded("Eve\nspamreview=User"), "", 400,
         "Setting 'd' of user 'eve" + refused, M::Exact},
        {"USERADD&u=eve&m=get&p=pw&note=" + QueryEncoded("a\r\nb"), "", 400, "Setting 'note' of user 'eve" + refused,
         M::Exact},
        {"USERADD&u=eve", "u=eve\np=pw\nd=Eve\x1b[31m", 400, "Setting 'd' of user 'eve" + refused, M::Exact},
        {"USERSET&u=fay", "u=fay\np=p\x01w", 400, "Setting 'p' of user 'fay" + refused, M::Exact},
        {"USERSET&u=ann", "u=ann\np=pw\nd=Ann\tTab", 400, "Setting 'd' of user 'ann" + refused, M::Exact},
        {"USERSETPASS&u=ann&p=" + QueryEncoded("n3w\nspamreview=User"), "", 400, "Setting 'p' of user 'ann" + refused,
         M::Exact},
        {"USERIMPORT&src=csv", "gil,pw,gil@local.org,Gil\r\nhal,pw,hal@local.org,\"H\x7f\"\r\n", 200,
         "Added 1, Updated 0, Deleted 0; Line 2: Setting 'd' of user 'hal" + refused, M::Exact},
        {"USERGET&u=eve", "", 404, "", M::Any},
        {"USERGET&u=fay", "", 404, "", M::Any},
        {"USERGET&u=hal", "", 404, "", M::Any},
        {"USERGET&u=ann", "", 200, "<user>u=ann&#10;p=pw&#10;d=Ann&#10;e=ann@local.org", M::Starts},
        {"USERGETLIST", "", 200, "spamreview=User", M::Lacks},
        {"USERGETLIST", "", 200, "<username>gil</username>", M::Holds},
    });
    EXPECT_EQ(Stop(), 0);
}

// A folder that cannot be listed when a request lists it answers an error
// and the service runs on: the attachment store's folder made unreadable
// while quarn runs (run as root, quarn keeps file modes for the test).
TEST_F(QuarnAdminVerbs, AFolderThatCannotBeListedAnswersAnErrorAndTheServiceRunsOn)
{
    KeepFileModesAsRoot();
    StartAdministered("[SMTPServer]\nDomains=local.org\n");
    // The administration server answers before the components are set up.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return Ask("GETATTACHSTORESTATISTICS").status == 200;
        },
        30000));
    const std::filesystem::path store = folder / "data" / "attachments";
    ASSERT_TRUE(std::filesystem::is_directory(store));
    using M = ReplyMatch;
    RunRows({{"ATTACHEMPTY", "", 200, "", M::Exact}});
    std::filesystem::permissions(store, std::filesystem::perms::none);
    RunRows({
        {"ATTACHEMPTY", "", 500, "The attachment store could not be emptied", M::Exact},
        {"USERADD&u=ann", "u=ann\np=pw\ne=ann@local.org", 200, "", M::Exact},
        {"USERGETLIST", "", 200, "<username>ann</username>", M::Holds},
    });
    std::filesystem::permissions(store, std::filesystem::perms::owner_all);
    RunRows({{"ATTACHEMPTY", "", 200, "", M::Exact}});
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnAdminVerbs, StoreVerbsAnswerCurlWithTheirCodes)
{
    // Senders and recipients stay local, so nothing leaves the machine.
    Leave("emailerror", {"err1", "err2", "err3"}, "ann@local.org", "Error Store");
    Leave("emailsent", {"sent1"}, "ann@local.org", "Sent Store");
    Leave("emailblocked", {"blk1"}, "ann@local.org", "Blocked Store");
    // The relay runs no delivery session: the messages the verbs queue stay
    // there to be read. The stores' first mirror passes start at once, not
    // 30 s after the start.
    launchEnvironment = {"QUARN_MIRROR_DELAY_MS=1"};
    StartAdministered("[SMTPServer]\nDomains=local.org\n[Blocker]\nAction=Keep\n[SMTPSender]\nConnections=0\n");
    // The messages left before the start are known to the header database
    // once each store's first mirror pass is done.
    for (const char* store : {"error", "sent", "blocked"}) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return Ask(std::string("EMAILSTORE&store=") + store + "&verb=list").body.find("ready=\"true\"") !=
                       std::string::npos;
            },
            60000))
            << store;
    }
    using M = ReplyMatch;
    auto verb = [](const char* store, const char* name, const std::string& more = "") {
        return std::string("EMAILSTORE&store=") + store + "&verb=" + name + more;
    };
    RunRows({
        {verb("error", "list"), "", 200, "<store total=\"3\" ready=\"true\"><eml del=\"0\" store=\"error\"", M::Starts},
        {verb("error", "list", "&ifmodifiedsince=60"), "", 304, "", M::Exact},  // unchanged since
        {verb("error", "get", "&uid=0%40%23err1"), "", 200, "Subject: err1", M::Holds},
        {verb("error", "get", "&uid="), "", 404, "", M::Any},
        {verb("error", "delete"), "", 400, "", M::Any},  // the messages come in the body
        {verb("error", "delete"), "0@#err3\n", 200, "", M::Exact},
        {verb("error", "list", "&filterstatus=deleted"), "", 200, "err3", M::Holds},
        {verb("error", "undelete"), "0@#err3\n", 200, "", M::Exact},
        {verb("error", "list", "&filterstatus=deleted"), "", 200, "err3", M::Lacks},
        {verb("error", "purge"), "0@#err3\n", 200, "", M::Exact},
        {verb("error", "list", "&filterstatus=all"), "", 200, "err3", M::Lacks},
        {verb("error", "fwd", "&address=admin%40local.org"), "0@#err2\n", 200, "", M::Exact},
        {verb("error", "return"), "0@#err2\n", 500, "", M::Any},  // the application has no return template
        {verb("error", "send"), "0@#err1\n", 200, "", M::Exact},
        {verb("sent", "send"), "0@#sent1\n", 200, "", M::Exact},
        {verb("sent", "list"), "", 200, "sent1", M::Lacks},
        {verb("blocked", "return", "&reason=Held+by+policy+42"), "0@#blk1\n", 200, "", M::Exact},
        {verb("blocked", "list"), "", 200, "blk1", M::Lacks},
        {verb("nosuch", "list"), "", 204, "", M::Exact},
        {verb("nosuch", "delete"), "0@#err2\n", 204, "", M::Exact},
    });
    // The sent message went to the queue; the returned one's notice carries
    // the reason, and the forwarded copy its new subject.
    EXPECT_EQ(MessageFilesIn("emailsent"), 0);
    for (const char* text : {"Held by policy 42", "Fwd: err2"}) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return FilesHolding(folder, text) > 0;
            },
            30000))
            << text;
    }
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile(kQuarnLog).find("Admin returned email 'blk1'"), std::string::npos);
}

// The Secure component takes its place in quarn: with DKIM keys on,
// SECUREDKIM answers the key and its record (made by a worker the answer
// streams from) and refuses a request without a selector; the key stays in
// data/certs/dkim/. With DKIM keys off nothing answers the verb.
TEST_F(QuarnAdminVerbs, SecureDKIMAnswersWhileDKIMKeysAreOn)
{
    StartAdministered("[Secure]\nDKIMEnable=1\n");
    using M = ReplyMatch;
    const std::string query = "SECUREDKIM&domain=example.test&selector=s1&sub=0&service=email";
    RunRows({
        {query, "", 200, "<selector><pubkey>MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA", M::Starts},
        {query, "", 200, "</pubkey>\r\n<dnsentry><domainkey domain=\"s1._domainkey.example.test\">v=DKIM1; p=MII",
         M::Holds},
        {query, "", 200, "; s=email; t=s:y</domainkey>\r\n</dnsentry>\r\n</selector>\r\n", M::Holds},
        {"SECUREDKIM&domain=example.test", "", 400, "SECUREDKIM needs a domain and a selector", M::Exact},
    });
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile("data/certs/dkim/example.test/s1.pub.pem").find("-----BEGIN PUBLIC KEY-----"),
              std::string::npos);
}

TEST_F(QuarnAdminVerbs, SecureDKIMIsNotAnsweredWhileDKIMKeysAreOff)
{
    StartAdministered("[Secure]\nDKIMEnable=0\n");
    RunRows({{"SECUREDKIM&domain=example.test&selector=s1", "", 501, "", ReplyMatch::Any}});
    EXPECT_EQ(Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "data/certs/dkim"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data/certs/trusted"));
}

// The spam blocker takes its place second among the processes: it answers
// its verbs in any case (the quarantine count, a hive merge without a
// honeypot) and reports its parts in the memory listing after the splitter;
// a message left in In goes through the processes with it to the queue.
TEST_F(QuarnAdminVerbs, SpamBlockerAnswersItsVerbsAndReportsItsParts)
{
    Leave("emailin", {"casino-offer"});
    StartAdministered("[SMTPServer]\nDomains=local.org\n[SMTPSender]\nConnections=0\n[SpamBlocker]\nSpamAction=Store\n"
                      "SbjExpBlk=casino\n");
    EXPECT_TRUE(AwaitCounts({{"emailqueue", 1}, {"emailin", 0}, {"emailprocess", 0}}))
        << MessageFilesIn("emailqueue") << " queued";
    EXPECT_EQ(MessageFilesIn("emailerror"), 0);
    using M = ReplyMatch;
    RunRows({
        {"junkcount&user=nobody", "", 200,
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<quarantine count=\"0\"><user name=\"nobody\" "
         "error=\"Not found\"/></quarantine>\r\n",
         M::Exact},
        {"HiveMerge&hive=data/hive2", "", 200, "", M::Exact},
    });
    const std::string memory = Ask("GETMEMUSAGE").body;
    const size_t splitter = memory.find("<comp uid=\"smtpsplitter\"");
    const size_t blocker = memory.find("<comp uid=\"spamblocker\"");
    EXPECT_LT(splitter, blocker) << memory;
    EXPECT_LT(blocker, memory.find("<comp uid=\"antivirus\"")) << memory;
    EXPECT_NE(memory.find("<item name=\"SubjectMatcher\"", blocker), std::string::npos) << memory;
    EXPECT_NE(memory.find("<item name=\"IPCounter\"", blocker), std::string::npos) << memory;
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile("logs/SPAM Blocker.log").find("HiveMerge failed, no honeypot is active"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data/isis"));
}

// The SMTP server's STARTTLS serves TLS 1.3 alone when [Service] TLSMinVersion
// says 1.3: openssl s_client asking for TLS 1.2 is refused.
TEST_F(QuarnMailServer, TLSMinVersionHoldsForTheServers)
{
    ASSERT_EQ(MakeTestCertificateIn("data/", "smtp").exitCode, 0);
    StartWithSMTPServer("SSLCert=smtp\n[Service]\nTLSMinVersion=1.3\n");
    struct Case {
        const char* version;
        bool served;
    };
    for (const Case& c : {Case{"-tls1_2", false}, Case{"-tls1_3", true}}) {
        ToolResult run = RunTool({"openssl", "s_client", "-starttls", "smtp", c.version, "-connect",
                                  "127.0.0.1:" + std::to_string(smtpPort)},
                                 20000);
        EXPECT_EQ(run.exitCode == 0, c.served) << c.version << "\n" << run.output;
        if (c.served) {
            EXPECT_NE(run.output.find("TLSv1.3"), std::string::npos) << run.output;
        }
    }
    EXPECT_EQ(Stop(), 0);
}

// The relay trusts a smart host whose certificate [Service] TLSCAFile names,
// and delivers to it over STARTTLS with its check on; without the file the
// certificate is untrusted and the message waits in the Retry store.
TEST_F(QuarnMailServer, TheRelayTrustsTheCertificatesOfTLSCAFile)
{
    if (!ProgramAvailable("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(MakeTestCertificateIn("smarthost/", "host").exitCode, 0);
    const std::string cert = (folder / "smarthost/certs/host.pem").string();
    const std::string key = (folder / "smarthost/certs/host.key").string();
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "CA file named" : "no CA file");
        TempFolder records;
        PythonSMTPServer smartHost;
        std::string error;
        ASSERT_TRUE(smartHost.StartScripted(
            records,
            "{\"EHLO\": \"250-scripted\\r\\n250-STARTTLS\\r\\n250 8BITMIME\\r\\n\", \"cert\": \"" + cert +
                "\", \"key\": \"" + key + "\"}",
            error))
            << error;
        Leave("emailout", {named ? "trusted" : "untrusted"});
        Start(std::string(named ? "TLSCAFile=" + cert + "\n" : "") +
              "[SMTPServer]\nDomains=local.test\n[SMTPSender]\nUseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" +
              std::to_string(smartHost.port) + "\nTLS=1\nSmartSSLVerify=1\n");
        if (named) {
            EXPECT_TRUE(WaitUntil([&] { return smartHost.Record().find("</data>") != std::string::npos; }, 30000))
                << smartHost.Record();
            EXPECT_NE(smartHost.Record().find("<tls>"), std::string::npos) << smartHost.Record();
            EXPECT_EQ(Stop(), 0);
        } else {
            // The refused handshake sends the message to the Retry store; the
            // relay's log is read after the clean end, which writes what it
            // still holds.
            EXPECT_TRUE(AwaitCounts({{"emailretry", 1}})) << smartHost.Record();
            EXPECT_EQ(smartHost.Record().find("<data>"), std::string::npos) << smartHost.Record();
            EXPECT_EQ(Stop(), 0);
            EXPECT_NE(ReadFile("logs/SMTP Relay.log").find("Untrusted root certificate"), std::string::npos)
                << ReadFile("logs/SMTP Relay.log");
        }
        ReadyForStart();
    }
}
