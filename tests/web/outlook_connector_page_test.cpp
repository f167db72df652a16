// The Outlook connector download: without the set-up program or the
// extractor stub a page that says which is missing; with them the stub, a zip of the program and of a
// connector.ini of the user's settings (read by python3's zipfile), and the
// extractor's command; never from elsewhere than this machine without TLS,
// never cached, no zip left behind, and the download recorded for the user;
// curl saves it whole.
#include "web/outlook_connector_page.h"

#include "net/http_request.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "web/web_ui_server.h"
#include "web/webmail_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// It holds no zero byte, so a std::string made of it keeps all 17 bytes; the tests use that length
// to find where the zip starts.
constexpr const char* kStub = "MZ-stub-program\x01\x02";
// The set-up program's bytes: every byte value, so nothing is altered.
std::string SetupBytes()
{
    // 512 rounds give each value from 0 to 255 twice: at i = 256 the mask starts again at 0. Zero
    // bytes, CR and LF are among them, so a copy that ended at a zero byte or translated line ends
    // would differ.
    std::string bytes;
    for (int i = 0; i < 512; ++i)
        bytes.push_back(static_cast<char>(i & 0xff));
    return bytes;
}

// A web interface without a socket: SetUp makes the user, the page tree and a session, and
// Download hands a request straight to Dispatch. Only the curl test makes the server listen.
class ConnectorPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each placeholder stands in a line of known text, so the connector.ini read back shows
        // which one was filled with what, and an empty value still leaves its line.
        folder.Write("webui/outlookini.tmpl",
                     "Path=<?TWK_INSTALL_PATH?>\nReg=<?TWK_AUTOREGISTRATION?>:<?TWK_AUTOREGISTRATIONPORT?>:"
                     "<?TWK_AUTOREGISTRATIONSSL?>\nName=<?TWK_ACCOUNTDISPLAYNAME?>|<?TWK_FULLNAME?>\n"
                     "Org=<?TWK_ORGANIZATION?>\nEmail=<?TWK_EMAIL?>\nUser=<?TWK_USER?>\nPass=<?TWK_PASS?>\n"
                     "Host=<?TWK_HOSTNAME?>\nPorts=<?TWK_SMTPPORT?>,<?TWK_LDAPPORT?>,<?TWK_IMAPPORT?>\n"
                     "Other=<?TWK_OTHER?>\n");
        ASSERT_EQ(db.Open(folder.Path().c_str(), "users"), 0);
        CUserRecord user(&db);
        user.SetUserName("bob");
        user.SetEmail("bob@example.test");
        // The apostrophe and the blank must reach the Pass line of connector.ini unaltered.
        user.SetPassword("b0b's secret");
        // This value is expected twice on the Name line, as the account's display name and as the
        // full name.
        user.SetSetting("d", "Bob Example");
        ASSERT_EQ(db.AddUser(&user, true), 1);
        server.userDB = &db;
        // Webmail is the only page added by hand; with it in the tree /outlookconnector/ answers
        // too.
        auto made = std::make_unique<CWebMailPage>(&server, CWebMailPage::kPageName, folder.Path("webui/"),
                                                   folder.Path("mailroot"));
        // Set before the move below, after which made is null.
        made->enabled = true;
        server.Areas().AddPage(std::move(made));
        server.SetupInterface(kIntegrateNone, "", "UTF-8", false, nullptr);
        // The session is made directly, without the login form; its cookie text is what logs the
        // requests in.
        ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &bob), 0);
    }

    // bob's download from clientAddress, over TLS when secure.
    DispatchedAnswer Download(const char* clientAddress = "127.0.0.1", int secure = 0)
    {
        // The cookie alone names the user; the request carries no name or password.
        const std::string raw = "GET /outlookconnector/ HTTP/1.1\r\nHost: x\r\nCookie: secureid=" +
                                std::string(bob->cookieText.data) + "\r\n\r\n";
        CStr text;
        text.Set(static_cast<int32_t>(raw.size()), raw.data());
        CHTTPRequest request;
        // The TLS flag and the client's address are plain arguments, so a test can play a remote
        // or an encrypted client without such a connection.
        request.Set(secure, clientAddress, static_cast<int32_t>(raw.size()), &text, nullptr);
        CSendBuffer out;
        const int status = server.Dispatch(&request, &out);
        return SplitAnswer(status, out);
    }

    // Looks at the top level only, so what a test writes below webui/ or data/ does not change the
    // list, while a file left in the working folder does.
    std::vector<std::string> LeftFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The order of the members matters: inFolder needs folder's path when it is made, and as
    // members are destroyed in reverse, server goes before the db it points to.
    TempFolder folder;
    WorkingFolderScope inFolder{folder.Path()};
    CUserDatabase db;
    CWebUIServer server;
    CWebSession* bob = nullptr;
};

}  // namespace

// The program is looked for before the stub: with both missing the page names the program, and the
// stub only once the program is there.
TEST_F(ConnectorPageTest, WithoutTheProgramOrTheStubNothingIsMade)
{
    const std::vector<std::string> before = LeftFiles();
    DispatchedAnswer answer = Download();
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos) << answer.head;
    EXPECT_NE(answer.body.find("The Outlook connector is not installed on this server (webui/outlookconnector.exe "
                               "is missing)"),
              std::string::npos)
        << answer.body;
    folder.Write("webui/outlookconnector.exe", SetupBytes());
    answer = Download();
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("(data/se.dat is missing)"), std::string::npos) << answer.body;
    EXPECT_EQ(LeftFiles(), before);
    // A refused download must not count as one, so the user's setting is still empty.
    EXPECT_STREQ(db.FindRecord("bob", true)->GetSetting(COutlookConnectorPage::kDownloadedSetting), "");
}

TEST_F(ConnectorPageTest, TheInstallerHoldsTheProgramAndTheUsersSettings)
{
    folder.Write("webui/outlookconnector.exe", SetupBytes());
    folder.Write("data/se.dat", kStub);
    const std::vector<std::string> before = LeftFiles();

    // Neither TLS nor this machine: the password is not handed out.
    const DispatchedAnswer refused = Download("192.0.2.7", 0);
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("handed out only over HTTPS"), std::string::npos) << refused.body;

    // Either condition is enough by itself: this machine without TLS, or another machine with it.
    for (const auto& [address, secure] : {std::pair{"127.0.0.1", 0}, std::pair{"192.0.2.7", 1}}) {
        const DispatchedAnswer answer = Download(address, secure);
        ASSERT_EQ(answer.status, 200) << address;
        EXPECT_NE(answer.head.find("Content-Type: application/octet-stream"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Content-Disposition: attachment; filename=OutlookConnector.exe\r\n"),
                  std::string::npos)
            << answer.head;
        EXPECT_NE(answer.head.find("Cache-Control: no-store\r\n"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(answer.body.size()) + "\r\n"),
                  std::string::npos)
            << answer.head;

        // Stub, zip, 4-byte value, 2,048-byte command block.
        const std::string stub = kStub;
        // 2052 is the 4-byte value and the 2,048-byte block. Without this check the subtractions
        // below could wrap around on a short body. With the 17-byte stub, a body of 3,000 bytes
        // leaves 931 for the zip.
        ASSERT_GT(answer.body.size(), stub.size() + 2052);
        EXPECT_EQ(answer.body.substr(0, stub.size()), stub);
        const std::string block = answer.body.substr(answer.body.size() - 2048);
        // c_str() ends the text at the block's first zero byte, so the command is compared without
        // what follows it in the block.
        EXPECT_EQ(std::string(block.c_str()), COutlookConnectorPage::kExtractCommand);
        const std::string zip = answer.body.substr(stub.size(), answer.body.size() - stub.size() - 2052);
        // Beside the working folder, whose files are counted.
        TempFolder scratch;
        const std::string zipPath = scratch.Write("connector.zip", zip);
        const std::string exePath = scratch.Write("connector.exe", SetupBytes());
        // zipfile checks each entry's CRC as it reads, so a damaged entry makes python3 fail. The
        // script prints the entries in their order with their comments, whether the program is
        // unaltered, and then connector.ini as it is.
        const ToolResult read = RunTool(
            {"python3", "-c",
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "print([(i.filename, i.comment.decode()) for i in z.infolist()])\n"
             "print(z.read('OutlookConnectorSetup.exe') == open(sys.argv[2], 'rb').read())\n"
             "sys.stdout.write(z.read('connector.ini').decode())\n",
             zipPath, exePath},
            20000);
        ASSERT_EQ(read.exitCode, 0) << read.output;
        // The file itself holds two backslashes at each place where the literal has four. The same
        // text is expected in both rounds, so the Reg line says No to SSL even when the download
        // came over TLS.
        EXPECT_EQ(read.output,
                  "[('OutlookConnectorSetup.exe', 'EXE File'), ('connector.ini', 'INI File')]\n"
                  "True\n"
                  "Path=\"c:\\\\Program Files\\\\Tarnwick Outlook Connector\"\nReg=Yes:80:No\n"
                  "Name=Bob Example|Bob Example\nOrg=\nEmail=bob@example.test\nUser=bob\nPass=b0b's secret\n"
                  "Host=\nPorts=25,389,143\nOther=\n");
    }
    EXPECT_EQ(LeftFiles(), before);
    // Still "1" after two downloads: the setting is a mark, not a count.
    EXPECT_STREQ(db.FindRecord("bob", true)->GetSetting(COutlookConnectorPage::kDownloadedSetting), "1");
}

TEST_F(ConnectorPageTest, CurlSavesTheWholeInstaller)
{
    folder.Write("webui/outlookconnector.exe", SetupBytes());
    folder.Write("data/se.dat", kStub);
    // Listens only to learn a free port, and is closed so that the server can bind the same one.
    CServerSocket probe;
    const int port = ListenLoopback(probe);
    probe.Close();
    server.SetHost("127.0.0.1");
    server.SetPort(port);
    ASSERT_EQ(server.StartListening(nullptr, nullptr, nullptr, nullptr), kListenOk);
    TempFolder saved;
    // Declared outside the block, as the result is read after serving has ended.
    ToolResult run;
    {
        ServingThread serving(server);
        run = RunTool({"curl", "-s", "--max-time", "20", "-o", saved.Path("installer.exe"), "-w", "%{http_code}",
                       "-H", "Cookie: secureid=" + std::string(bob->cookieText.data),
                       "http://127.0.0.1:" + std::to_string(port) + "/outlookconnector/"},
                      30000);
    }
    // curl fails when the body is shorter than its Content-Length, but not on an HTTP error
    // status, so the status is checked separately. It is the only output, since the body goes to
    // the file.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "200");
    const std::string installer = saved.Read("installer.exe");
    const std::string stub = kStub;
    EXPECT_EQ(installer.substr(0, stub.size()), stub);
    ASSERT_GT(installer.size(), 2048u);
    // The command is at the very end of the installer, so finding it there shows that the last
    // bytes arrived too.
    EXPECT_EQ(std::string(installer.substr(installer.size() - 2048).c_str()), COutlookConnectorPage::kExtractCommand);
}
