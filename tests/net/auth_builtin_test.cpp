/*
 * Drives the server side of PLAIN, LOGIN, CRAM-MD5 and NTLM exchanges against an in-memory user
 * table, with SASL switched off so that the authenticator makes its own mechanisms. The fixture
 * sets up one user with a stored password and one known only to a directory. Make creates a
 * mechanism by name if the mask allows it, and Step hands it one client message and brings back
 * the result code and reply. A mechanism carries state from step to step, so the order of the
 * calls in a test is part of what it checks.
 */
#include "tests/support/net/test_user_db.h"
#include "auth_test_util.h"
#include "net/auth_builtin.h"
#include "net/auth_digest.h"
#include "net/ntlm_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// An authenticator that runs the built-in mechanisms only.
class BuiltinAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        users.Add("tim", "tanstaaftanstaaf");
        // dirk has a directory password but no stored one, so PLAIN can verify him while CRAM-MD5,
        // which needs the password itself, cannot.
        users.users["dirk"].directory = "bound";
        // Comes before Init, which must then leave GetSASLServer null; otherwise the tests would
        // not reach the built-in mechanisms.
        auth.SetUseSASL(false);
        ASSERT_EQ(auth.Init("quarn", "smtp", "mailhost", "example.test", "postoffice.reston.mci.net", &users,
                            nullptr),
                  0);
        ASSERT_EQ(auth.GetSASLServer(), nullptr);
    }

    // The caller owns the result, which is null for a refused name. A mechanism points back to
    // auth, so it must not outlive the fixture.
    std::unique_ptr<CServerMechanism> Make(const char* name)
    {
        return std::unique_ptr<CServerMechanism>(auth.CreateMechanism(name));
    }

    // Declared before auth, which is given a pointer to it, so that auth is destroyed first.
    TestUserDB users;
    CAuthenticator auth;
};

// A null in stands for a client that sent no data at all, which the mechanisms tell apart from
// data; it reaches the mechanism as a null pointer.
int Step(CServerMechanism& mech, const std::string* in, std::string& out)
{
    CBinStr data(in ? static_cast<int32_t>(in->size()) : 0, in ? in->data() : nullptr);
    CBinStr reply;
    int result = mech.Step(in ? &data : nullptr, reply);
    out = Bytes(reply);
    return result;
}

int Step(CServerMechanism& mech, const std::string& in)
{
    std::string out;
    return Step(mech, &in, out);
}

// The RFC 2195 example's challenge.
class RFCChallenge : public CCramMD5Mechanism {
protected:
    // Replaces the varying parts of the challenge with fixed ones, so that the published digest
    // can be compared literally.
    int ChallengeParts(uint32_t* random, unsigned long* time) override
    {
        *random = 1896;
        *time = 697170952;
        return 0;
    }
};

// The HMAC is keyed with the password and covers the whole challenge, angle brackets included; the
// 16 bytes become 32 lowercase hex digits.
std::string CramResponse(const std::string& key, const std::string& challenge)
{
    uint8_t digest[16];
    HMACMD5Bytes(key.data(), key.size(), challenge.data(), challenge.size(), digest);
    return Hex(digest, 16);
}

}  // namespace

TEST_F(BuiltinAuth, FallbackFollowsNameAndMask)
{
    auth.SetMechanismMask(kAuthMechPlain | kAuthMechCramMD5 | kAuthMechLogin | kAuthMechNTLM);
    // Names match in any case, while GetName returns the table's own spelling.
    for (const char* name : {"plain", "LOGIN", "Cram-MD5", "NTLM"}) {
        auto mech = Make(name);
        ASSERT_TRUE(mech) << name;
        EXPECT_EQ(mech->GetMechanism(), AuthMechFromName(name));
        EXPECT_STREQ(mech->GetName(), AuthMechName(AuthMechFromName(name)));
        EXPECT_TRUE(mech->started);
        EXPECT_EQ(mech->authenticator, &auth);
    }
    // LOGIN is known but outside this mask; DIGEST-MD5 is inside it but has no built-in mechanism;
    // the remaining names are unknown, empty or null.
    auth.SetMechanismMask(kAuthMechPlain | kAuthMechDigestMD5);
    for (const char* name : {"LOGIN", "DIGEST-MD5", "SCRAM-SHA-1", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(Make(name)) << (name ? name : "null");
}

TEST_F(BuiltinAuth, FallbackListingFromTheMask)
{
    // Mask 7 is PLAIN 1, CRAM-MD5 2 and LOGIN 4. With noPlain set, PLAIN and LOGIN are left out,
    // so mask 5 leaves only the prefix and suffix. An empty separator acts as one blank.
    const struct {
        int mask;
        int noPlain;
        const char* separator;
        const char* listing;
    } cases[] = {
        {7, 0, " ", "250-AUTH PLAIN CRAM-MD5 LOGIN\r\n"},
        {2048 | 2, 1, " ", "250-AUTH CRAM-MD5 DIGEST-MD5\r\n"},
        {7 | 8 | 2048, 1, "", "250-AUTH CRAM-MD5 NTLM DIGEST-MD5\r\n"},
        {5, 1, ",", "250-AUTH \r\n"},
        {15, 0, ", ", "250-AUTH PLAIN, CRAM-MD5, LOGIN, NTLM\r\n"},
    };
    for (const auto& test : cases) {
        auth.SetMechanismMask(test.mask);
        CStr out;
        auth.AppendMechanisms(&out, "250-AUTH ", test.separator, "\r\n", test.noPlain);
        EXPECT_STREQ(out.data, test.listing) << test.mask;
    }
    EXPECT_EQ(auth.AppendMechanisms(nullptr, "", " ", "", 0), kAuthBadParameter);
}

TEST_F(BuiltinAuth, PlainData)
{
    // The lengths are given because the data holds zero bytes: 1 + 3 + 1 + 16 = 21 for the first
    // case. A malformed message leaves the user name empty, whereas a wrong password or an unknown
    // user still records it.
    const struct {
        const char* name;
        std::string data;
        int result;
        const char* user;
    } cases[] = {
        {"plain", std::string("\0tim\0tanstaaftanstaaf", 21), kAuthOk, "tim"},
        {"authorisation id ignored", std::string("boss\0tim\0tanstaaftanstaaf", 25), kAuthOk, "tim"},
        {"blanks trimmed", std::string("\0 tim\t\0 tanstaaftanstaaf\r\n", 26), kAuthOk, "tim"},
        {"wrong password", std::string("\0tim\0tanstaaf", 13), kAuthBadPassword, "tim"},
        {"unknown user", std::string("\0tom\0x", 6), kAuthUserNotFound, "tom"},
        {"directory user", std::string("\0dirk\0bound", 11), kAuthOk, "dirk"},
        {"empty user", std::string("\0\0tanstaaftanstaaf", 18), kAuthError, ""},
        {"empty password", std::string("\0tim\0", 5), kAuthError, ""},
        {"one zero byte", std::string("\0tim", 4), kAuthError, ""},
        {"no zero byte", "tim", kAuthError, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case needs a new mechanism, as a finished one refuses further data.
        auto mech = Make("PLAIN");
        EXPECT_EQ(Step(*mech, test.data), test.result);
        EXPECT_STREQ(mech->GetUserName(), test.user);
    }
}

TEST_F(BuiltinAuth, PlainWithoutInitialResponse)
{
    auto mech = Make("PLAIN");
    std::string out;
    // Without an initial response the server sends an empty challenge and waits for the data.
    EXPECT_EQ(Step(*mech, nullptr, out), kAuthContinue);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Step(*mech, std::string("\0tim\0tanstaaftanstaaf", 21)), kAuthOk);
    // Even correct data is refused once the exchange has ended.
    EXPECT_EQ(Step(*mech, std::string("\0tim\0tanstaaftanstaaf", 21)), kAuthError);
}

TEST_F(BuiltinAuth, LoginPromptsAndInitialResponse)
{
    auto mech = Make("LOGIN");
    std::string out;
    EXPECT_EQ(Step(*mech, nullptr, out), kAuthContinue);
    EXPECT_EQ(out, "Username:");
    std::string user = "tim";
    EXPECT_EQ(Step(*mech, &user, out), kAuthContinue);
    EXPECT_EQ(out, "Password:");
    EXPECT_EQ(Step(*mech, "tanstaaftanstaaf"), kAuthOk);
    EXPECT_STREQ(mech->GetUserName(), "tim");
    EXPECT_EQ(Step(*mech, "again"), kAuthError);

    // An initial response is taken as the user name, so the first prompt is skipped and the
    // password is asked for at once.
    auto initial = Make("LOGIN");
    EXPECT_EQ(Step(*initial, &user, out), kAuthContinue);
    EXPECT_EQ(out, "Password:");
    EXPECT_EQ(Step(*initial, "wrong"), kAuthBadPassword);
}

TEST_F(BuiltinAuth, CramMD5PublishedExample)
{
    RFCChallenge mech;
    // This mechanism is built directly and not by CreateMechanism, so it has to be attached to the
    // authenticator by hand. The host in its challenge comes from the fixture's Init call.
    mech.Start(&auth);
    std::string out;
    ASSERT_EQ(Step(mech, nullptr, out), kAuthContinue);
    EXPECT_EQ(out, "<1896.697170952@postoffice.reston.mci.net>");
    EXPECT_EQ(Step(mech, "tim b943ff17aa69d000dcd6ce7f8be9ead0"), kAuthOk);
    EXPECT_STREQ(mech.GetUserName(), "tim");
    // The challenge serves for one response only; repeating the right one is a protocol error.
    EXPECT_EQ(Step(mech, "tim b943ff17aa69d000dcd6ce7f8be9ead0"), kAuthBadProtocol);
}

TEST_F(BuiltinAuth, CramMD5Responses)
{
    users.Add("long", std::string(100, 'k'));
    users.users["pre"].password = "";
    // The state is two 16-byte MD5 values, inner and outer. The stored password is empty, so only
    // the state can make this login succeed.
    uint8_t state[32];
    HMACMD5Precompute("precomputed", 11, state);
    users.users["pre"].precompute = Encode64(std::string(reinterpret_cast<char*>(state), 32));
    // 31 bytes are one short of a state. The case below answers with the right password and still
    // fails, which shows that a bad precomputed value is not passed over in favour of the
    // password.
    users.users["short"].precompute = Encode64(std::string(31, 'x'));
    users.users["short"].password = "fallback";

    const struct {
        const char* name;
        std::string user;
        std::string key;  // the digest key; empty: the digest given as suffix
        std::string suffix;
        int result;
    } cases[] = {
        {"stored password", "tim", "tanstaaftanstaaf", "", kAuthOk},
        {"extra characters after the digest", "tim", "tanstaaftanstaaf", "0123", kAuthOk},
        {"key longer than a block", "long", std::string(100, 'k'), "", kAuthOk},
        {"precomputed state", "pre", "precomputed", "", kAuthOk},
        {"wrong key", "tim", "tanstaaf", "", kAuthBadPassword},
        {"31 digits", "tim", "", "b943ff17aa69d000dcd6ce7f8be9ead", kAuthBadPassword},
        {"unknown user", "tom", "x", "", kAuthUserNotFound},
        {"no stored password", "dirk", "bound", "", kAuthBadPassword},
        {"precomputed value of the wrong size", "short", "fallback", "", kAuthBadPassword},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto mech = Make("CRAM-MD5");
        std::string challenge;
        ASSERT_EQ(Step(*mech, nullptr, challenge), kAuthContinue);
        std::string digest = test.key.empty() ? "" : CramResponse(test.key, challenge);
        // Only the first 32 digits after the blank count, so the suffix 0123 does no harm.
        EXPECT_EQ(Step(*mech, test.user + " " + digest + test.suffix), test.result);
    }
}

TEST_F(BuiltinAuth, CramMD5ChallengeAndBadOrder)
{
    auto mech = Make("CRAM-MD5");
    std::string out;
    std::string initial = "tim";
    // In CRAM-MD5 the server speaks first, so data at the first step is an error and no challenge
    // is sent.
    EXPECT_EQ(Step(*mech, &initial, out), kAuthBadProtocol);
    EXPECT_EQ(out, "");

    auto second = Make("CRAM-MD5");
    ASSERT_EQ(Step(*second, nullptr, out), kAuthContinue);
    EXPECT_TRUE(out.front() == '<' && out.back() == '>') << out;
    EXPECT_NE(out.find("@postoffice.reston.mci.net>"), std::string::npos);
    // Without a blank the user name cannot be told from the digest.
    EXPECT_EQ(Step(*second, "timb943ff17aa69d000dcd6ce7f8be9ead0"), kAuthError);

    CAuthenticator longName;
    longName.SetUseSASL(false);
    // The 300-character host would overrun the limit; the challenge is cut to 200 characters in
    // all.
    longName.Init("quarn", "smtp", "h", "r", std::string(300, 'n').c_str(), &users, nullptr);
    std::unique_ptr<CServerMechanism> cut(longName.CreateMechanism("CRAM-MD5"));
    ASSERT_EQ(Step(*cut, nullptr, out), kAuthContinue);
    EXPECT_EQ(out.size(), 200u);
}

TEST_F(BuiltinAuth, ExtraUsersComeBeforeTheDatabase)
{
    auth.AddUser("relay", "relaypass");
    auth.AddUser("tim", "other");
    EXPECT_EQ(auth.CheckPassword("relay", "relaypass"), kAuthOk);
    EXPECT_EQ(auth.CheckPassword("RELAY", "relaypass"), kAuthOk);
    // A wrong password for an extra user falls through to the database, which does not know relay,
    // hence "not found" and not "bad password".
    EXPECT_EQ(auth.CheckPassword("relay", "relaypas"), kAuthUserNotFound);
    EXPECT_EQ(auth.CheckPassword("tim", "other"), kAuthOk);
    // Both of tim's passwords work, since a mismatch with the extra entry still leaves the
    // database to ask.
    EXPECT_EQ(auth.CheckPassword("tim", "tanstaaftanstaaf"), kAuthOk);
    EXPECT_EQ(auth.CheckPassword("tim", "nope"), kAuthBadPassword);
    CStr password;
    // The last argument, when 1, includes the extra users; with 0 only the database is asked.
    EXPECT_EQ(auth.GetPassword("relay", password, 1), kAuthOk);
    EXPECT_STREQ(password.data, "relaypass");
    EXPECT_EQ(auth.GetPassword("relay", password, 0), kAuthUserNotFound);
    EXPECT_EQ(auth.GetPassword("tim", password, 0), kAuthOk);
    EXPECT_STREQ(password.data, "tanstaaftanstaaf");
    auth.ClearUsers();
    EXPECT_EQ(auth.CheckPassword("relay", "relaypass"), kAuthUserNotFound);
}

TEST_F(BuiltinAuth, NTLMNegotiateAndChallenge)
{
    auth.SetMechanismMask(kAuthMechNTLM);
    auto mech = Make("NTLM");
    std::string out;
    EXPECT_EQ(Step(*mech, nullptr, out), kAuthContinue);
    EXPECT_EQ(Step(*mech, nullptr, out), kAuthContinue);

    const uint32_t clientFlags = 0x00088207;  // Unicode, OEM, request target, NTLM, NTLM2 key
    CBinStr negotiate;
    NTLMStartMessage(negotiate, 1, 32);
    // The flags of a negotiate message are a little-endian word at offset 12, after the 8-byte
    // signature and the 4-byte type.
    NTLMPutU32(clientFlags, reinterpret_cast<uint8_t*>(negotiate.data) + 12);
    std::string negotiateBytes = Bytes(negotiate);
    ASSERT_EQ(Step(*mech, &negotiateBytes, out), kAuthContinue);
    ASSERT_GE(out.size(), 56u);
    const uint8_t* message = reinterpret_cast<const uint8_t*>(out.data());
    ASSERT_TRUE(NTLMIsMessage(message, out.size(), 2));
    uint32_t flags = NTLMGetU32(message + 20);
    EXPECT_EQ(flags, NTLMServerFlags(clientFlags, true));
    // From 0x00088207 the OEM bit goes because Unicode is set, and 0x8000 and 0x80000 go too; 0x80
    // and 0x800000 are added, and 0x20000 because a target was requested and a host is known.
    EXPECT_EQ(flags, 0x00820285u);
    EXPECT_EQ(std::memcmp(message + 24, static_cast<CNTLMServerMechanism*>(mech.get())->GetChallenge(), 8), 0);
    EXPECT_EQ(Hex(message + 48, 8), "0000000000000000");
    char* target = nullptr;
    int32_t length = 0;
    ASSERT_EQ(NTLMReadBuffer(12, &target, &length, 1, message, out.size()), 0);
    EXPECT_EQ(std::string(target, length), "MAILHOST");
    // NTLMReadBuffer allocates the name, and the caller frees it.
    std::free(target);
    EXPECT_EQ(NTLMGetU32(message + 16), 56u);
    std::string info = out.substr(NTLMGetU32(message + 44), NTLMGetU16(message + 40));
    // Each entry is a 2-byte type, a 2-byte length and UTF-16 text, all little-endian: octal 20 is
    // 16 bytes for mailhost, octal 030 is 24 for example.test. Types 3, 4 and 5 are empty and type
    // 0 ends the list. These 64 bytes follow the 56-byte header and 16-byte target, 136 in all.
    std::string expected = std::string("\1\0\20\0", 4) + std::string("m\0a\0i\0l\0h\0o\0s\0t\0", 16) +
                           std::string("\2\0\030\0", 4) + std::string("e\0x\0a\0m\0p\0l\0e\0.\0t\0e\0s\0t\0", 24) +
                           std::string("\3\0\0\0\4\0\0\0\5\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(info, expected);
    EXPECT_EQ(out.size(), 56u + 16 + expected.size());

    EXPECT_EQ(Step(*mech, "authenticate"), kAuthNotImplemented);
    EXPECT_EQ(Step(*mech, "later"), kAuthContinue);
}

TEST_F(BuiltinAuth, NTLMBadNegotiateMessages)
{
    auth.SetMechanismMask(kAuthMechNTLM);
    CBinStr good;
    NTLMStartMessage(good, 1, 32);
    std::string type3 = Bytes(good);
    // Byte 8 is the low byte of the message type, so this turns a negotiate message into type 3.
    type3[8] = 3;
    std::string signature = Bytes(good);
    signature[1] = 'X';
    // The cut to 15 bytes leaves the flags word, which ends at 16, incomplete.
    for (const std::string& data : {Bytes(good).substr(0, 15), type3, signature}) {
        auto mech = Make("NTLM");
        std::string out;
        Step(*mech, nullptr, out);
        EXPECT_EQ(Step(*mech, data), kAuthBadProtocol);
    }
}

TEST(NTLMServerFlags, DerivedFromTheClientFlags)
{
    // Examples of the rules: 0xA0000000 survives only together with 0x10, and the target request
    // 0x4 only when there is a host, which then adds 0x20000.
    const struct {
        uint32_t client;
        bool host;
        uint32_t server;
    } cases[] = {
        {0x00000001, false, 0x00000001},
        {0x00000003, false, 0x00000001},
        {0x00000002, false, 0x00000002},
        {0xA0000011, true, 0xA0000011},
        {0xA0000001, true, 0x00000001},
        {0x02000001, false, 0x02000001},
        {0x00100001, false, 0x00000001},
        {0x00000005, true, 0x00020005},
        {0x00000005, false, 0x00000001},
        {0x00808001, false, 0x00800001},
        {0x00080001, false, 0x00800081},
        // NTLM keeps nothing above 0x4000 but the bits added afterwards.
        {0xE2B98215, true, 0x00820295},
    };
    for (const auto& test : cases)
        EXPECT_EQ(NTLMServerFlags(test.client, test.host), test.server) << std::hex << test.client;
}
