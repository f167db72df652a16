// The real quarn as a mail server: messages left in its stores by an earlier
// run move on at the start, a run that did not end cleanly sends the first
// message of each working store to the Error store, the components start in
// their fixed order, and the e-mail processor's verbs answer through the
// administration server to curl; the archive store beside it is started,
// restarted after a kill and stopped with it.
#include "quarn_admin_fixture.h"

#include "core/encrypted_file.h"
#include "core/rsa_key_file.h"
#include "core/xor_cipher.h"
#include "message/store_email.h"
#include "storage/email_store.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/net/ostrel_folder.h"
#include "tests/support/wait_until.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

// The message files of a store folder of the working folder.
int MessageFiles(const std::string& folder)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        count += entry.path().extension() == ".twml";
    return count;
}

class QuarnMailServer : public QuarnAdmin {
protected:
    // Leaves messages named by ids in the folder, as a run of quarn would.
    void Leave(const std::string& folder, const std::vector<std::string>& ids)
    {
        std::filesystem::create_directories(folder);
        CEmailStore store;
        ASSERT_EQ(store.Open(folder.c_str(), ("./" + folder + "/").c_str(), false, 0), 0);
        for (const std::string& id : ids) {
            CStoreEmail email;
            AttachRaw(email, "Message-ID: <" + id + "@remote.org>\r\nFrom: <ann@remote.org>\r\nSubject: " + id +
                                 "\r\n\r\nbody\r\n");
            email.SetUID(id.c_str());
            email.SetContentWrite(1);
            email.SetSender("ann@remote.org");
            email.AddRecipient("bob@local.org");
            ASSERT_EQ(store.Add(&email), 0) << id;
        }
    }

    // Waits until every folder holds its count of messages; false after 30 s.
    bool AwaitCounts(const std::map<std::string, int>& counts)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            bool all = true;
            for (const auto& [folder, count] : counts)
                all = all && MessageFiles(folder) == count;
            if (all)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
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
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        const int pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(ostrel)") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z")
            found.push_back(pid);
    }
    closedir(proc);
    return found;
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
    Start("[SMTPServer]\nDomains=local.org\n");
    EXPECT_TRUE(AwaitCounts({{"emailqueue", 6}, {"emailin", 0}, {"emailprocess", 0}, {"emailrecv", 0}}))
        << MessageFiles("emailqueue") << " queued";
    EXPECT_EQ(MessageFiles("emailerror"), 0);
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

TEST_F(QuarnMailServer, AfterAnUncleanEndTheFirstMessageOfEachWorkingStoreIsKeptAside)
{
    Leave("emailqueue", {"queue1", "queue2"});
    Leave("emailout", {"out1", "out2", "out3"});
    // The run-status file that a run which did not end leaves behind.
    WriteFile("quarnrun.status", "Running");
    Start("[SMTPServer]\nDomains=local.org\n");
    // Queue: its first kept aside; Out: its first kept aside, the other two
    // back in the queue.
    EXPECT_TRUE(AwaitCounts({{"emailerror", 2}, {"emailqueue", 3}, {"emailout", 0}}))
        << MessageFiles("emailerror") << " kept aside, " << MessageFiles("emailqueue") << " queued";
    EXPECT_EQ(Stop(), 0);
    CEmailStore errors;
    ASSERT_EQ(errors.Open("Error", "./emailerror/", false, 0), 0);
    int marked = 0;
    for (std::unique_ptr<CEmail> email = errors.GetFirst(); email; email = errors.GetNext()) {
        const char* error = email->GetMeta("error");
        marked += error && std::string(error) == "This email may have caused an unrecoverable error in the application";
    }
    EXPECT_EQ(marked, 2);
    EXPECT_FALSE(std::filesystem::exists("quarnrun.status")) << "a clean end leaves none";
}

TEST_F(QuarnMailServer, ProcessorVerbsAnswerCurlThroughTheAdministrationServer)
{
    WriteScrambled("data/XXR.dat", "old@far.org:1;kept@far.org:1");
    WriteScrambled("data/XXDI.dat", "local.org;other.org");
    const utimbuf hourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime("data/XXDI.dat", &hourAgo), 0);
    ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
    CStr stored(RSAStringForm(kDefaultRSAKeyFile, kAdminPassword).c_str());
    stored.QuoteEscape();
    const std::string configuration =
        std::string("[Administrator]\nPassword=") + stored.data + "\n[SMTPServer]\nDomains=local.org\n";
    Start(configuration);
    const std::vector<std::string> login = {"--digest", "-u", std::string("Administrator:") + kAdminPassword};
    auto ask = [&](const std::string& query, std::vector<std::string> more = {}) {
        more.insert(more.begin(), login.begin(), login.end());
        return CurlGet(base + "?ACTION=" + query, more);
    };

    // The older recipient file became routes and was kept as a backup.
    CurlAnswer recipients = ask("GETOUTBOUNDRECIPIENTS");
    EXPECT_EQ(recipients.status, 200);
    EXPECT_EQ(recipients.body, "old@far.org:1;kept@far.org");
    EXPECT_FALSE(std::filesystem::exists("data/XXR.dat"));
    EXPECT_TRUE(std::filesystem::exists("data/XXR.dat.bak"));

    EXPECT_EQ(ask("SETOUTBOUNDRECIPIENTS", {"--data-binary", "+new@far.org\n-old@far.org\n"}).status, 200);
    EXPECT_EQ(ask("GETOUTBOUNDRECIPIENTS").body, "kept@far.org:1;new@far.org");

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
        CurlAnswer answer = ask(c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    // The application's own stores answer the store administration.
    CurlAnswer listed = ask("EMAILSTORE&store=error&verb=list");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.rfind("<store total=", 0), 0u) << listed.body;
    EXPECT_EQ(ask("EMAILSTORE&store=nosuch&verb=list").status, 204) << "no such store";
    EXPECT_EQ(Stop(), 0);

    // The routes live in the user database, so a new run answers the same.
    child = std::make_unique<CChildProcess>();
    Launch();
    AwaitListening();
    EXPECT_EQ(ask("GETOUTBOUNDRECIPIENTS").body, "kept@far.org:1;new@far.org");
    EXPECT_EQ(Stop(), 0);
}

TEST_F(QuarnMailServer, TheLocalArchiveStoreRunsWithQuarnAndComesBackAfterAKill)
{
    if (std::filesystem::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs this machine: the store would be its service";
    OstrelPorts ports{FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort()};
    ASSERT_TRUE(ports.admin && ports.index && ports.query);
    std::filesystem::create_directories("cfgml");
    std::filesystem::copy_file(OSTREL_DESCRIPTOR_FILE, "cfgml/ostrel.cfgml");
    std::filesystem::create_symlink(OSTREL_PROGRAM, "ostrel");
    WriteFile("ostrel.cfg", OstrelPortLines(ports));
    Start("[Archiver]\nLocation=local\nArchiveStorePort=" + std::to_string(ports.admin) +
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(OstrelChildren(quarn).size(), 1u) << "started again once";

    EXPECT_EQ(Stop(), 0);
    for (int pid : running)
        EXPECT_NE(kill(pid, 0), 0) << "the store ended with quarn";
    for (int pid : OstrelChildren(quarn))
        kill(pid, SIGKILL);
}
