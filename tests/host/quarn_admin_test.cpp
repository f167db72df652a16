// The quarn executable in a working folder of its own, administered with
// curl on a loopback port, and stopped as a service manager stops it.
#include "quarn_admin_fixture.h"
#include "foundation/codecs/compressed_str.h"
#include "core/crypto/rsa_key_file.h"
#include "foundation/text/quoting.h"

#include <cstdlib>


// One server is asked in two ways: with the password and token as a request parameter, and with
// Digest or Basic credentials in the headers. NoSuchVerb tells the outcomes apart without running
// anything: 501 means the login passed and only the verb was unknown, 401 that the login itself
// was refused.
TEST_F(QuarnAdmin, AdministratorLogsInOverHttp10And11)
{
    // The key file has to exist before RSAStringForm encrypts with it, so a failure here ends the
    // test at once.
    ASSERT_EQ(EnsureRSAKeyFile(kDefaultRSAKeyFile), 0);
    CStr stored(RSAStringForm(kDefaultRSAKeyFile, kAdminPassword).c_str());
    // Changes the text in place, so it must run before the text is pasted into the configuration.
    QuoteEscape(stored);
    Start(std::string("[Administrator]\nPassword=") + stored.data + "\n");
    EXPECT_NE(Listeners().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << "loopback only";

    std::string token = CurlGet(base + "ACTION=GETENCRYPT", {"-0"}).body;
    EXPECT_EQ(token.size(), 32u);
    // Asking again, over the other HTTP version and in lower case, must give the same token; the
    // cases below rely on it staying valid from request to request.
    EXPECT_EQ(CurlGet(base + "?ACTION=getencrypt").body, token);
    // The token follows the password without a separator.
    std::string good = kAdminPassword + token;

    // Each refusal spoils one half: "wrong" + token keeps the token intact, while good + "0" keeps
    // the password and makes the 32 characters after it 33.
    struct Case {
        std::string password;
        int status;
        const char* body;  // null: the standard error page
    } cases[] = {
        {RSAStringForm(kDefaultRSAKeyFile, good), 501, nullptr},
        {good, 501, nullptr},
        {RSAStringForm(kDefaultRSAKeyFile, "wrong" + token), 401, "Password incorrect"},
        {good + "0", 401, "Hash token incorrect"},
    };
    for (const Case& c : cases) {
        // With -G curl puts the encoded data into the query string of a GET, so characters special
        // to a URL survive in the RSA form.
        CurlAnswer answer = CurlGet(base, {"-0", "-G", "--data-urlencode", "ACTION=NoSuchVerb", "--data-urlencode",
                                           "password=" + c.password});
        EXPECT_EQ(answer.status, c.status) << c.password;
        if (c.body)
            EXPECT_EQ(answer.body, c.body);
        else
            EXPECT_NE(answer.body.find("501 Not Implemented"), std::string::npos) << answer.body;
    }

    std::string url = base + "?ACTION=NoSuchVerb";
    // -i puts the response headers into the output, which is why the challenge can be searched for
    // in body.
    CurlAnswer challenge = CurlGet(url, {"-i"});
    EXPECT_EQ(challenge.status, 401);
    EXPECT_NE(challenge.body.find("WWW-Authenticate: Digest realm=\"admin@tarnwick\""), std::string::npos);
    std::string account = std::string("Administrator:") + kAdminPassword;
    EXPECT_EQ(CurlGet(url, {"--digest", "-u", account}).status, 501);
    EXPECT_EQ(CurlGet(url, {"--basic", "-u", account}).status, 501);
    CurlAnswer packed = CurlGet(base + "?ACTION=GETSTATUS&compress=true", {"--digest", "-u", account});
    EXPECT_EQ(packed.status, 200);
    EXPECT_EQ(packed.body.compare(0, 8, "191605D2"), 0) << packed.body;
    CCompressedStr status;
    // The packed body goes in with its size, and the result is read back by its length, so neither
    // depends on a terminating zero.
    status.Set(static_cast<int32_t>(packed.body.size()), packed.body.data());
    ASSERT_EQ(status.Decompress(0, nullptr), 0);
    EXPECT_NE(std::string(status.data, status.length).find("RUNNING"), std::string::npos);

    EXPECT_EQ(Stop(), 0);
    // Both logs are joined after the server has ended, so the search for secrets below covers its
    // shutdown too.
    std::string log = ReadFile("logs/ServiceServer.log") + ReadFile(kQuarnLog);
    EXPECT_NE(log.find("sent request '/?ACTION=NoSuchVerb&password=*****':401 Unauthorized (Password incorrect)"),
              std::string::npos)
        << log;
    for (const std::string& secret : {std::string(kAdminPassword), token})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// An unset password must not act as an empty one that anybody can give.
TEST_F(QuarnAdmin, WithoutAPasswordEveryVerbButGetEncryptIsRefused)
{
    Start("");
    std::string token = CurlGet(base + "?ACTION=GETENCRYPT").body;
    EXPECT_EQ(token.size(), 32u);
    std::string url = base + "?ACTION=NoSuchVerb";
    // The bare token is what an empty password followed by the token would look like; the other
    // two send the empty password in the headers.
    CurlAnswer answers[] = {
        CurlGet(url + "&password=" + token, {"-0"}),
        CurlGet(url, {"--basic", "-u", "Administrator:"}),
        CurlGet(url, {"--digest", "-u", "Administrator:"}),
    };
    for (const CurlAnswer& answer : answers) {
        EXPECT_EQ(answer.status, 401);
        EXPECT_NE(answer.body.find("401 Unauthorized"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("WWW-Authenticate"), std::string::npos) << "no challenge to answer";
    }
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(ReadFile("logs/ServiceServer.log").find("No administrator password is set"), std::string::npos);
}

namespace {

// Opens argv[3] connections to the port at once, then asks GETSTATUS twice
// on each (HTTP/1.1, Basic login argv[2]); prints how many got both answers.
const char kKeptClients[] = R"PY(
import base64, http.client, sys
port, login, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
headers = {"Authorization": "Basic " + base64.b64encode(login.encode()).decode()}
clients = []
for _ in range(count):
    client = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    client.connect()
    clients.append(client)
answered = 0
for client in clients:
    try:
        for _ in range(2):
            client.request("GET", "/?ACTION=GETSTATUS", headers=headers)
            answer = client.getresponse()
            answer.read()
            if answer.status != 200 or answer.will_close:
                raise OSError("closed")
        answered += 1
    except (OSError, http.client.HTTPException):
        pass
print(answered)
)PY";

}  // namespace

TEST_F(QuarnAdmin, ConnectionsAndTheirShareOfOneAddressFollowTheSettings)
{
    // Clients beyond the share count as unanswered, so the result is the smaller of 30 and the
    // share: 16 / 4 = 4, 8 / 4 = 2, and all 30 when 64 are allowed.
    struct Case {
        const char* lines;
        int answered;  // of 30 clients from one address, kept for two requests each
    } const cases[] = {
        {"", 4},                                            // a quarter of 16
        {"ConnectionsPerAddress=10\n", 10},                 // of 16
        {"Connections=8\n", 2},                             // a quarter of 8
        {"Connections=64\nConnectionsPerAddress=64\n", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The settings must stand ahead of the [Administrator] heading, or they would belong to
        // that section.
        Start(std::string(c.lines) + "[Administrator]\nPassword=" + kAdminPassword + "\n");
        ToolResult run = RunTool({"python3", "-c", kKeptClients, std::to_string(port),
                                  std::string("Administrator:") + kAdminPassword, "30"},
                                 60000);
        // Output that doesn't begin with a number reads as 0, which no case expects, so a script
        // that broke fails here as well.
        EXPECT_EQ(std::atoi(run.output.c_str()), c.answered) << run.output;
        EXPECT_EQ(Stop(), 0);
        // The next round starts in the same folder, so the program and its descriptor are cleared
        // away, and a new child object replaces the one that has ended.
        for (const char* file : {"quarn", "quarn.cfgml"})
            std::filesystem::remove(folder / file);
        child = std::make_unique<CChildProcess>();
    }
}
