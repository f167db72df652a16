// The FTP client against python3-pyftpdlib on loopback: login (and a
// refused password), binary mode, passive data connections, a replacing
// upload through a temporary name (STOR, DELE, RNFR, RNTO), downloads, new
// folders, and the command-line upload. The server logs every command it
// receives, so the order of the conversation is checked too.
#include "net/ftp_client.h"
#include "net/socket_set.h"
#include "real_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Available() spells out the same path in its import check, so a change here has to be made there
// as well.
constexpr const char* kFtpPython = "/usr/bin/python3";

// The script takes the port, the root folder and the log file from its arguments. Logging at DEBUG
// level with the bare message is what puts each received command into the log after "<- ", the
// mark that Commands() searches for; a higher level would leave it nothing to find.
const char kFtpServer[] = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
logging.basicConfig(filename=log, level=logging.DEBUG, format="%(message)s")
authorizer = DummyAuthorizer()
authorizer.add_user("alice", "s3cret", root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.banner = "quarn test server ready"
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
)PY";

// Numbered lines make a lost, repeated or swapped piece of a transfer show up in a comparison. The
// loop overshoots and the resize cuts the text to the exact size: Sized(10) builds the 24 bytes of
// "block 0 of the transfer\n" and keeps "block 0 of".
std::string Sized(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "block " + std::to_string(i) + " of the transfer\n";
    text.resize(size);
    return text;
}

// Drives the client by hand: each round fills a fresh socket set, waits on it and polls with what
// became ready. False means that work was left at the deadline, so a stuck transfer fails its test
// instead of hanging it.
bool RunFtp(CFTPClient& client, int timeoutMs = 20000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (client.jobs.HasWork() && std::chrono::steady_clock::now() < until) {
        CSocketSet set;
        client.PrepareSelect(&set);
        set.Wait(5);
        client.Poll(&set);
    }
    return !client.jobs.HasWork();
}

class FtpServer : public RealServer {
public:
    static constexpr const char* kPackage = "python3-pyftpdlib";
    FtpServer() : RealServer(kFtpPython)
    {
        // The empty file is there for its folder: root has to exist before the script names it as
        // alice's home, because add_user refuses a missing directory.
        folder.Write("root/.keep", "");
        Launch({folder.Write("ftp.py", kFtpServer), std::to_string(port), folder.Path("root"),
                folder.Path("ftp.log")});
    }
    bool Available() const override
    {
        // An installed interpreter is not enough, so the module is imported on trial as well; a
        // missing one gives an exit status other than 0.
        return ProgramAvailable(kFtpPython) &&
               std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") == 0;
    }
};

// Each test gets its own client and local folder, but the server is shared. Its root folder and
// log still hold what earlier tests left, so a test that checks commands must first take a Mark().
class FtpTest : public SharedServerTest<FtpServer> {
protected:
    // The job has its endpoint and login but no operations yet; the test adds those before it
    // moves the job into the queue.
    std::unique_ptr<CFTPJob> Job(const char* password = "s3cret")
    {
        auto job = std::make_unique<CFTPJob>();
        job->endpoint.Set("127.0.0.1", server->port, 0);
        job->credentials.Set(0, "alice", password, 0, nullptr);
        return job;
    }
    // The commands the server received since mark, in order ("STOR x").
    static std::vector<std::string> Commands(size_t mark)
    {
        // The mark has to come from Mark() on this same log, which the script only appends to;
        // substr throws for a position past the end.
        std::string log = Files().Read("ftp.log").substr(mark);
        std::vector<std::string> commands;
        // With "<- " at 10 and the line's end at 30, the command is the 17 characters from 13 on.
        // The next search starts behind the mark, so no command is taken twice.
        for (size_t at = log.find("<- "); at != std::string::npos; at = log.find("<- ", at + 3)) {
            size_t end = log.find('\n', at);
            commands.push_back(log.substr(at + 3, end - at - 3));
        }
        return commands;
    }
    static size_t Mark() { return Files().Read("ftp.log").size(); }
    // The server's folder: its root and its command log.
    static TempFolder& Files() { return server->folder; }

    TempFolder local;
    CFTPClient client;
};

TEST_F(FtpTest, AReplacingUploadGoesToATemporaryNameThenReplacesTheFile)
{
    std::string content = Sized(300000);
    local.Write("report.txt", content);
    // The old report gives the DELE step something to remove, and its different content proves
    // that the final file is the new one.
    Files().Write("root/report.txt", "the old report\n");
    size_t mark = Mark();
    auto job = Job();
    job->AddUpload(local.Path("report.txt").c_str(), "report.txt", 1, 0);
    // Taken before the move, which leaves job empty. The client still holds the job once it has
    // finished, so its status can be read through this pointer.
    CFTPJob* kept = job.get();
    client.QueueJob(std::move(job));
    ASSERT_TRUE(RunFtp(client));
    EXPECT_EQ(kept->status, kJobFinished) << kept->errorText.data;
    // Comparing inside EXPECT_TRUE keeps 300000 bytes of text out of a failure message.
    EXPECT_TRUE(Files().Read("root/report.txt") == content) << "the new report replaced the old one";
    EXPECT_FALSE(Files().Exists("root/report.txt_"));
    // The old file goes only after the whole upload is stored under the temporary name, so a
    // transfer that breaks off leaves the old report in place. The server masks the password in
    // its log, hence the asterisks.
    std::vector<std::string> expected = {"USER alice", "PASS ******", "TYPE I", "PASV", "STOR report.txt_",
                                         "DELE report.txt", "RNFR report.txt_", "RNTO report.txt", "QUIT"};
    EXPECT_EQ(Commands(mark), expected);
    EXPECT_EQ(kept->GetOp(0)->status, kJobFinished);
    EXPECT_EQ(kept->GetOp(0)->error, 0);
}

TEST_F(FtpTest, DownloadsFoldersAndDeletingTheLocalFile)
{
    std::string remote = Sized(150000);
    Files().Write("root/data.bin", remote);
    local.Write("first.txt", "first upload\n");
    auto job = Job();
    job->AddDownload(local.Path("copy.bin").c_str(), "data.bin");
    // Operations run in the order they were added: the upload below names just "first.txt" and
    // lands in archive because the folder was made and entered before it.
    job->AddMakeFolder("archive");
    job->AddChangeFolder("archive");
    // The last argument has the local file deleted after sending; the one before it, 0 here, would
    // ask for the temporary name.
    job->AddUpload(local.Path("first.txt").c_str(), "first.txt", 0, 1);
    CFTPJob* kept = job.get();
    client.QueueJob(std::move(job));
    ASSERT_TRUE(RunFtp(client));
    EXPECT_EQ(kept->status, kJobFinished) << kept->errorText.data;
    EXPECT_TRUE(local.Read("copy.bin") == remote);
    EXPECT_EQ(Files().Read("root/archive/first.txt"), "first upload\n");
    EXPECT_FALSE(local.Exists("first.txt")) << "deleted once it was sent";
}

TEST_F(FtpTest, ARefusedPasswordOrAMissingFileFailsTheJob)
{
    struct Case {
        const char* what;
        const char* password;
        const char* remote;
        bool upload;
        const char* textStart;
    } const cases[] = {
        {"wrong password", "nope", "x.txt", true, "Invalid password (530"},
        {"missing local file", "s3cret", "x.txt", true, "Couldn't open file '"},
        {"missing remote file", "s3cret", "nothing-here.bin", false, "550"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = Job(c.password);
        // The wrong-password case names a file that exists, so the login is the one thing that can
        // fail there. No case ever writes missing.txt.
        if (c.upload)
            job->AddUpload(local.Path(std::string(c.what) == "wrong password" ? "exists.txt" : "missing.txt").c_str(),
                           c.remote, 0, 0);
        else
            job->AddDownload(local.Path("out.bin").c_str(), c.remote);
        local.Write("exists.txt", "x\n");
        CFTPJob* kept = job.get();
        client.QueueJob(std::move(job));
        ASSERT_TRUE(RunFtp(client));
        EXPECT_EQ(kept->status, kJobFailed);
        // The error text may have no buffer, and a std::string must not be built from a null
        // pointer.
        std::string text = kept->errorText.data ? kept->errorText.data : "";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check; the rest of the wording may vary.
        EXPECT_EQ(text.rfind(c.textStart, 0), 0u) << text;
        CStr xml;
        xml.Set(0, "");
        kept->WriteXML(&xml, true);
        EXPECT_EQ(std::string(xml.data).find("nope"), std::string::npos) << "no password in the XML";
    }
}

TEST_F(FtpTest, CommandLineUpload)
{
    local.Write("cli.txt", "from the command line\n");
    // The call returns when the transfer is over, so no RunFtp() is needed before reading the
    // file. A null address and port 0 leave the data connection passive.
    EXPECT_TRUE(CommandLineFTP("127.0.0.1", server->port, nullptr, 0, "alice", "s3cret", local.Path("cli.txt").c_str(),
                               "cli.txt", 0, 20));
    EXPECT_EQ(Files().Read("root/cli.txt"), "from the command line\n");
    // Active mode is not offered: the job fails, and says so.
    EXPECT_FALSE(CommandLineFTP("127.0.0.1", server->port, "127.0.0.1", 40000, "alice", "s3cret",
                                local.Path("cli.txt").c_str(), "cli2.txt", 0, 20));
}

TEST(FtpJob, ServerTextAndFolderUploads)
{
    CFTPJob job;
    job.endpoint.Set("ftp.example.org", 21, 0);
    EXPECT_EQ(job.ServerText(), "ftp.example.org");
    job.endpoint.Set("ftp.example.org", 2121, 0);
    // The port appears only when it differs from FTP's standard 21.
    EXPECT_EQ(job.ServerText(), "ftp.example.org:2121");

    TempFolder tree;
    tree.Write("a.txt", "a");
    EXPECT_TRUE(job.AddFolderUpload(tree.Path().c_str(), "site/incoming", 1));
    // Each part of the remote path gives a make and a change operation: site takes 0 and 1,
    // incoming takes 2 and 3, and the upload of a.txt is 4.
    ASSERT_EQ(job.OpCount(), 5);
    EXPECT_EQ(job.GetOp(0)->kind, kFTPMakeFolder);
    EXPECT_EQ(std::string(job.GetOp(1)->remotePath.data), "site");
    EXPECT_EQ(job.GetOp(3)->kind, kFTPChangeFolder);
    EXPECT_EQ(std::string(job.GetOp(3)->remotePath.data), "incoming");
    EXPECT_EQ(std::string(job.GetOp(4)->tempName.data), "a.txt_");
    EXPECT_EQ(job.GetOp(4)->error, -2) << "not done yet";
    EXPECT_FALSE(job.AddFolderUpload("/nonexistent/folder", "x", 0));
}

}  // namespace
