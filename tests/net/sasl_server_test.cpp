// The SASL library's mechanisms, with our property plug-in supplying stored
// passwords, against GNU SASL's command-line client and against the
// library's own client side.
#include "tests/support/net/test_user_db.h"
#include "auth_test_util.h"
#include "line_peer.h"
#include "net/auth_client.h"
#include "net/sasl_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr const char* kServerName = "mail.example.test";
constexpr const char* kSaslRealm = "example.test";

class SASLServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        users.Add("tim", "tanstaaftanstaaf");
        // dirk gets no stored password, only one that the directory check accepts, which sets him
        // apart from tim in the mechanisms he can use.
        users.users["dirk"].directory = "bound";
    }

    void Init(const char* service)
    {
        // The assignment builds the new authenticator before it destroys an earlier one, so a test
        // that needs them strictly one after the other resets auth first.
        auth = std::make_unique<CAuthenticator>();
        // The mask is set before Init, and the tests that change it later call Init again.
        auth->SetMechanismMask(kAuthMechPlain | kAuthMechCramMD5 | kAuthMechLogin | kAuthMechDigestMD5);
        ASSERT_EQ(auth->Init("quarn", service, "mail", kSaslRealm, kServerName, &users, nullptr), 0);
        ASSERT_NE(auth->GetSASLServer(), nullptr) << "SASL result " << auth->GetSASLResult();
    }

    // Runs mechanism name for user and password with the gsasl client over
    // pipes; the server's last result.
    int RunGsasl(const char* name, const std::string& user, const std::string& password,
                 std::string* authenticated = nullptr)
    {
        // The caller owns the mechanism. This function returns a value, which rules out the ASSERT
        // macros, so failures are recorded and returned as kAuthError.
        std::unique_ptr<CServerMechanism> mech(auth->CreateMechanism(name));
        EXPECT_TRUE(mech);
        if (!mech)
            return kAuthError;
        LinePeer client;
        EXPECT_TRUE(client.Start({"gsasl", "--client", "--mechanism", name, "--authentication-id", user,
                                  "--password", password, "--service", auth->GetService(), "--hostname",
                                  kServerName, "--realm", kSaslRealm, "--quality-of-protection", "qop-auth"}));
        std::string line;
        EXPECT_TRUE(client.ReadLine(line)) << "no mechanism line";
        // gsasl prints the mechanism's name, then its first message in base64. Both lines have to
        // be read before the exchange proper starts.
        EXPECT_EQ(line, name);
        EXPECT_TRUE(client.ReadLine(line)) << "no first client line";
        std::string data = Decode64(line);
        CBinStr in(static_cast<int32_t>(data.size()), data.data());
        CBinStr out;
        // An empty line means that the client has nothing to say first, as with CRAM-MD5. The
        // server is then given null, not an empty message, and begins with its challenge.
        int result = mech->Step(line.empty() ? nullptr : &in, out);
        // Each round sends one challenge and reads one answer. The limit of five stops an exchange
        // that never reaches a result.
        for (int round = 0; result == kAuthContinue && round < 5; ++round) {
            EXPECT_TRUE(client.WriteLine(Encode64(Bytes(out))));
            if (!client.ReadLine(line)) {
                ADD_FAILURE() << "client gave no answer";
                return kAuthError;
            }
            data = Decode64(line);
            in.Set(static_cast<int32_t>(data.size()), data.data());
            // Emptied so that the next round sends only what this step produces.
            out.Set(0, nullptr);
            result = mech->Step(&in, out);
        }
        if (authenticated)
            *authenticated = mech->GetUserName();
        return result;
    }

    // Init hands the authenticator a pointer to users. Members are destroyed in reverse order, so
    // auth, declared after it, goes first.
    TestUserDB users;
    std::unique_ptr<CAuthenticator> auth;
};

}  // namespace

TEST_F(SASLServer, MechanismsAgainstGsasl)
{
    Init("imap");
    for (const char* name : {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}) {
        SCOPED_TRACE(name);
        std::string user;
        EXPECT_EQ(RunGsasl(name, "tim", "tanstaaftanstaaf", &user), kAuthOk);
        EXPECT_EQ(user, "tim");
        EXPECT_EQ(RunGsasl(name, "tim", "wrong"), kAuthError);
        // An unknown user and a wrong password give the same result.
        EXPECT_EQ(RunGsasl(name, "nobody", "tanstaaftanstaaf"), kAuthError);
    }
}

TEST_F(SASLServer, DirectoryUsersUsePlainTextMechanismsOnly)
{
    Init("imap");
    EXPECT_EQ(RunGsasl("PLAIN", "dirk", "bound"), kAuthOk);
    EXPECT_EQ(RunGsasl("LOGIN", "dirk", "bound"), kAuthOk);
    // CRAM-MD5 sends only a digest, and checking that takes a stored password. PLAIN and LOGIN
    // deliver the password itself, which can be passed on to the directory.
    EXPECT_EQ(RunGsasl("CRAM-MD5", "dirk", "bound"), kAuthError);
}

// Each service gets an authenticator of its own, made after the last one
// went away: the library's process-wide callbacks then serve the new one.
TEST_F(SASLServer, ExtraUsersServeTheSMTPServiceOnly)
{
    for (const char* service : {"smtp", "imap"}) {
        SCOPED_TRACE(service);
        Init(service);
        // The extra user is absent from users, so any success below comes from the authenticator's
        // own list.
        auth->AddUser("relay", "relaypass");
        int expected = std::string(service) == "smtp" ? kAuthOk : kAuthError;
        EXPECT_EQ(RunGsasl("CRAM-MD5", "relay", "relaypass"), expected);
        EXPECT_EQ(RunGsasl("DIGEST-MD5", "relay", "relaypass"), expected);
        // Plain-text checks always consult the extra users.
        EXPECT_EQ(RunGsasl("PLAIN", "relay", "relaypass"), kAuthOk);
        // Destroys this authenticator before the next Init makes another.
        auth.reset();
    }
}

// The rows show how the bits map: 1 is PLAIN, 2 CRAM-MD5, 4 LOGIN, 8 NTLM and 2048 DIGEST-MD5,
// while 4096 adds nothing to the list. With noPlain set, PLAIN and LOGIN are left out, so 7 | 8 |
// 2048 lists three names. The separator stands only between names, and the order is fixed, not
// that of the bits.
TEST_F(SASLServer, AdvertisedListFollowsMaskAndLibrary)
{
    Init("smtp");
    const struct {
        int mask;
        int noPlain;
        const char* listing;
    } cases[] = {
        {7, 0, "250-AUTH PLAIN CRAM-MD5 LOGIN\r\n"},
        {2048 | 2, 1, "250-AUTH CRAM-MD5 DIGEST-MD5\r\n"},
        {7 | 8 | 2048, 1, "250-AUTH CRAM-MD5 NTLM DIGEST-MD5\r\n"},
        {4096 | 1, 0, "250-AUTH PLAIN\r\n"},
    };
    for (const auto& test : cases) {
        auth->SetMechanismMask(test.mask);
        // Init can be repeated on the same object; here it follows each change of the mask.
        auth->Init("quarn", "smtp", "mail", kSaslRealm, kServerName, &users, nullptr);
        CStr out;
        EXPECT_EQ(auth->AppendMechanisms(&out, "250-AUTH ", " ", "\r\n", test.noPlain), 0);
        EXPECT_STREQ(out.data, test.listing);
    }
}

TEST_F(SASLServer, NoMechanismWithoutUsersOrForUnknownNames)
{
    CAuthenticator bare;
    EXPECT_EQ(bare.Init("quarn", "smtp", "mail", kSaslRealm, kServerName, nullptr, nullptr), kAuthBadParameter);
    // After a failed Init the authenticator gives no mechanism, and callers have to check for
    // null.
    EXPECT_EQ(bare.CreateMechanism("PLAIN"), nullptr);
    Init("smtp");
    EXPECT_EQ(auth->CreateMechanism("ANONYMOUS"), nullptr);
}

// A case may fail on its first message or on the answer to the challenge; second is used only when
// the server asks for more. KERBEROS_V4 is different: the mechanism can be created, but its first
// step fails.
TEST_F(SASLServer, MalformedClientDataFailsWithoutOutput)
{
    Init("smtp");
    const struct {
        const char* name;
        std::string first;   // the initial response ("" for none)
        std::string second;  // the answer to the server's challenge
    } cases[] = {
        {"PLAIN", std::string("\0\0\0\0", 4), ""},
        {"PLAIN", std::string(70000, 'x'), ""},
        {"CRAM-MD5", "", "tim"},
        {"CRAM-MD5", "", std::string("tim \0\xff", 6)},
        {"DIGEST-MD5", "", "username=\"tim\",,,realm=\",response=zz"},
        {"DIGEST-MD5", "", std::string(5000, ',')},
        {"KERBEROS_V4", "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<CServerMechanism> mech(auth->CreateMechanism(test.name));
        ASSERT_TRUE(mech);
        CBinStr first(static_cast<int32_t>(test.first.size()), test.first.data());
        CBinStr out;
        int result = mech->Step(test.first.empty() ? nullptr : &first, out);
        if (result == kAuthContinue) {
            CBinStr second(static_cast<int32_t>(test.second.size()), test.second.data());
            // Drops the challenge, so that the length check at the end sees only what the failing
            // step wrote.
            out.Set(0, nullptr);
            result = mech->Step(&second, out);
        }
        EXPECT_EQ(result, kAuthError);
        EXPECT_EQ(out.length, 0);
    }
}

// Our client side against our server side, both run by the library.
class SASLClient : public SASLServer {
protected:
    // Passes messages between the two sides in memory until the server decides, and returns the
    // server's last result. That is kAuthError if the client fails before sending anything, and
    // kAuthContinue if it gives up after a challenge.
    int Login(int mechanism, const char* user, const char* password, const char* domain,
              std::string* firstData = nullptr, std::string* authenticated = nullptr)
    {
        // No name is given here; the mechanism comes from the credentials, which are therefore set
        // before Start.
        std::unique_ptr<CClientMechanism> client(authClient.CreateMechanism(nullptr));
        client->credentials.Set(mechanism, user, password, 0, domain);
        EXPECT_EQ(client->Start(kServerName, "127.0.0.1", 25), kAuthOk);
        std::unique_ptr<CServerMechanism> server(auth->CreateMechanism(AuthMechName(mechanism)));
        CBinStr clientData;
        int clientResult = client->Step(nullptr, clientData);  // acts as First
        if (firstData)
            *firstData = Bytes(clientData);
        CBinStr serverData;
        int serverResult = kAuthError;
        for (int round = 0; round < 5 && clientResult != kAuthError; ++round) {
            serverData.Set(0, nullptr);
            // Null stands for "no initial response" and is possible only in the first round. Later
            // an empty message is a real answer and is passed as such.
            serverResult = server->Step(round == 0 && clientData.length == 0 ? nullptr : &clientData, serverData);
            if (serverResult != kAuthContinue)
                break;
            clientData.Set(0, nullptr);
            clientResult = client->Step(&serverData, clientData);
        }
        // A server can succeed and still send data, as DIGEST-MD5 does to prove that it knows the
        // password too. The login is complete only when the client has accepted it.
        if (serverResult == kAuthOk && serverData.length > 0) {
            clientData.Set(0, nullptr);
            EXPECT_EQ(client->Step(&serverData, clientData), kAuthOk) << "server's success data refused";
        }
        if (authenticated)
            *authenticated = server->GetUserName();
        return serverResult;
    }

    void SetUp() override
    {
        // The users have to exist before Init passes them to the authenticator.
        SASLServer::SetUp();
        Init("smtp");
        ASSERT_EQ(authClient.Init("smtp", "relay.example.test", 25, nullptr), 0);
    }

    CAuthClient authClient;
};

TEST_F(SASLClient, InitNeedsServiceAndLocalHost)
{
    CAuthClient client;
    EXPECT_EQ(client.Init("smtp", "", 25, nullptr), kAuthBadParameter);
    EXPECT_EQ(client.Init("", "host", 25, nullptr), kAuthBadParameter);
    EXPECT_EQ(client.Init("smtp", "host", 25, nullptr), kAuthOk);
    CStr endpoint;
    client.GetLocalEndpoint(endpoint);
    // The local endpoint is host and port joined by a semicolon.
    EXPECT_STREQ(endpoint.data, "host;25");
}

TEST_F(SASLClient, LogsInWithEveryMechanism)
{
    for (int mechanism : {kAuthMechPlain, kAuthMechLogin, kAuthMechCramMD5, kAuthMechDigestMD5}) {
        SCOPED_TRACE(AuthMechName(mechanism));
        std::string user;
        EXPECT_EQ(Login(mechanism, "tim", "tanstaaftanstaaf", nullptr, nullptr, &user), kAuthOk);
        EXPECT_EQ(user, "tim");
        EXPECT_EQ(Login(mechanism, "tim", "wrong", nullptr), kAuthError);
    }
}

TEST_F(SASLClient, DomainFieldIsTheAuthenticationName)
{
    std::string first;
    EXPECT_EQ(Login(kAuthMechPlain, "tim", "tanstaaftanstaaf", "", &first), kAuthOk);
    // PLAIN sends the requested identity, the login name and the password, separated by zero
    // bytes: 3 + 1 + 3 + 1 + 16 = 24. With an empty domain the user fills both name fields.
    EXPECT_EQ(first, std::string("tim\0tim\0tanstaaftanstaaf", 24));
    // With a domain field the user is only the requested identity, which the
    // server does not let another login take.
    EXPECT_EQ(Login(kAuthMechPlain, "boss", "tanstaaftanstaaf", "tim", &first), kAuthError);
    EXPECT_EQ(first, std::string("boss\0tim\0tanstaaftanstaaf", 25));
}

TEST_F(SASLClient, MissingPasswordEndsTheExchange)
{
    std::unique_ptr<CClientMechanism> client(authClient.CreateMechanism("PLAIN"));
    client->credentials.Set(kAuthMechPlain, "tim", "", 0, nullptr);
    ASSERT_EQ(client->Start(kServerName, "127.0.0.1", 25), kAuthOk);
    CBinStr out;
    EXPECT_EQ(client->First(out), kAuthError);
    // The missing password is noticed before anything is written, so no partial message with the
    // user name goes out.
    EXPECT_EQ(out.length, 0);
}
