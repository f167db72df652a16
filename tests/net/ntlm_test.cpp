/*
 * Compares the NTLM hashes and the client's messages with known bytes, and checks that malformed
 * server challenges are refused. Challenge builds a type 2 message, Header wraps it in an HTTP 401
 * reply, and RunClient takes a client through an empty first step, the negotiate step and the
 * answer to that reply. The decoded answer is then read through U16, U32 and BufferData at fixed
 * offsets. A client serves one exchange, so each run gets a new one. FixedNonceClient keeps the
 * nonce constant, without which the response could not be compared with fixed bytes.
 */
#include "auth_test_util.h"
#include "net/auth_result.h"
#include "net/ntlm_client.h"
#include "net/ntlm_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t kServerChallenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const uint8_t kClientNonce[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

// A client whose nonce is the published example's.
class FixedNonceClient : public CNTLMClient {
public:
    using CNTLMClient::CNTLMClient;

protected:
    int MakeClientNonce(uint8_t nonce[8]) override
    {
        std::memcpy(nonce, kClientNonce, 8);
        return 0;
    }
};

// Reads without a bounds check, so a test asserts the message size first: at least 64 bytes before
// it reads the field at 60.
uint32_t U32(const std::string& message, size_t at)
{
    return NTLMGetU32(reinterpret_cast<const uint8_t*>(message.data()) + at);
}

uint16_t U16(const std::string& message, size_t at)
{
    return NTLMGetU16(reinterpret_cast<const uint8_t*>(message.data()) + at);
}

// The data of the security buffer at field.
std::string BufferData(const std::string& message, size_t field)
{
    // A field holds a 16-bit length, a second copy of it and, four bytes in, a 32-bit offset from
    // the start of the message. Length 12 and offset 88 give bytes 88 to 99. substr throws when
    // the offset lies beyond the message.
    return message.substr(U32(message, field + 4), U16(message, field));
}

// A challenge message with the target name given by its buffer fields.
std::string Challenge(uint32_t flags, const std::string& target, uint16_t length, uint32_t offset)
{
    CBinStr message;
    NTLMStartMessage(message, 2, 32);
    uint8_t* header = reinterpret_cast<uint8_t*>(message.data);
    // Length and offset are written as given, not derived from target, so a test can announce data
    // that the message does not hold.
    NTLMPutU16(length, header + 12);
    NTLMPutU16(length, header + 14);
    NTLMPutU32(offset, header + 16);
    NTLMPutU32(flags, header + 20);
    std::memcpy(header + 24, kServerChallenge, 8);
    message.Append(static_cast<int32_t>(target.size()), target.data());
    return Bytes(message);
}

std::string Challenge(uint32_t flags, const std::string& target)
{
    // The consistent form: the target's real length, starting right behind the 32-byte header.
    return Challenge(flags, target, static_cast<uint16_t>(target.size()), 32);
}

std::string Header(const std::string& challenge)
{
    // The header name and scheme are in lower case, so the tests that succeed also show that the
    // client matches them regardless of case.
    return "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: ntlm " + Encode64(challenge) + "\r\nContent-Length: 0\r\n\r\n";
}

// Runs a new client through its three steps; the last step's result.
int RunClient(CNTLMClient& client, const std::string& header, std::string& message, CBinStr& error)
{
    CBinStr out;
    EXPECT_EQ(client.Step(nullptr, out, error), kAuthContinue);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(client.Step(nullptr, out, error), kAuthContinue);
    int result = client.Step(header.c_str(), out, error);
    // The last step has to replace what the negotiate step left in out. After a refusal it must
    // leave out empty, which the tests see as an empty message.
    message = Decode64(Bytes(out));
    return result;
}

}  // namespace

TEST(NTLMHash, PublishedExample)
{
    uint8_t ntHash[16];
    ASSERT_EQ(NTLMHashNT("Password", ntHash), 0);
    EXPECT_EQ(Hex(ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");
    uint8_t v2Hash[16];
    // The version 2 hash is keyed with the NT hash from above, so a wrong first hash would fail
    // here as well.
    ASSERT_EQ(NTLMHashV2(ntHash, "User", "Domain", v2Hash), 0);
    EXPECT_EQ(Hex(v2Hash, 16), "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(NTLMHash, LMv2ResponseUsesTheUpperCasedDomain)
{
    uint8_t response[24];
    ASSERT_EQ(NTLMResponseV2("Password", "User", "Domain", kServerChallenge, kClientNonce, response), 0);
    // The last eight of the 24 bytes are the client nonce itself; the 16 before them are the keyed
    // digest.
    EXPECT_EQ(Hex(response, 24), "a364ead07e87f76bef07b555d8564bb3aaaaaaaaaaaaaaaa");
}

TEST(NTLMClient, NegotiateMessage)
{
    CNTLMClient client("User", "Password", 1);
    CBinStr out;
    CBinStr error;
    EXPECT_EQ(client.Step(nullptr, out, error), kAuthContinue);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(client.Step(nullptr, out, error), kAuthContinue);
    // Base64 turns 32 bytes into 11 groups of four characters, hence 44.
    EXPECT_EQ(out.length, 44);
    std::string message = Decode64(Bytes(out));
    ASSERT_EQ(message.size(), 32u);
    EXPECT_EQ(message.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(U32(message, 8), 1u);
    // The flags come first, low byte first, so 02 02 00 00 is 0x0202. The remaining 16 bytes are
    // two empty security buffers.
    EXPECT_EQ(Hex(message.data() + 12, 20), "0202000000000000000000000000000000000000");
}

TEST(NTLMClient, AuthenticateMessageInBothTextForms)
{
    for (uint32_t flags : {0x00028205u, 0x00028204u}) {
        SCOPED_TRACE(flags);
        // Bit 0 of the challenge's flags selects UTF-16 text: 0x28205 has it, 0x28204 does not.
        // The explicit lengths keep the zero bytes that would otherwise end the strings.
        const bool unicode = flags & 1;
        std::string target = unicode ? std::string("D\0o\0m\0a\0i\0n\0", 12) : "Domain";
        FixedNonceClient client("User", "Password", 1);
        std::string message;
        CBinStr error;
        ASSERT_EQ(RunClient(client, Header(Challenge(flags, target)), message, error), kAuthContinue);
        ASSERT_GE(message.size(), 64u);
        EXPECT_EQ(U32(message, 8), 3u);
        // The same response is expected in both passes, since the text form affects only the names
        // in the message and not the hash input.
        EXPECT_EQ(BufferData(message, 12), FromHex("a364ead07e87f76bef07b555d8564bb3aaaaaaaaaaaaaaaa"));
        EXPECT_EQ(U16(message, 20), 0);
        EXPECT_EQ(BufferData(message, 28), unicode ? std::string("D\0O\0M\0A\0I\0N\0", 12) : "DOMAIN");
        EXPECT_EQ(BufferData(message, 36), unicode ? std::string("U\0s\0e\0r\0", 8) : "User");
        EXPECT_EQ(U16(message, 44), 0);
        EXPECT_EQ(U16(message, 52), 0);
        EXPECT_EQ(U32(message, 60), flags & 0xFFFF);
        // The payloads follow one another from 64 and end the message.
        EXPECT_EQ(U32(message, 16), 64u);
        // With UTF-16 the domain takes bytes 88 to 99 and the user 100 to 107, 108 bytes in all.
        // In the 8-bit form they start at 88 and 94, and the message ends at 98.
        EXPECT_EQ(U32(message, 32), 64u + 24);
        EXPECT_EQ(U32(message, 40), U32(message, 32) + U16(message, 28));
        EXPECT_EQ(message.size(), U32(message, 40) + U16(message, 36));
        // The error text names the stage last begun and stays set after success, so only the
        // result tells whether a step failed.
        EXPECT_STREQ(error.data, "calculating LMv2 response");
        CBinStr out;
        // Once the answer is out the exchange is over, and a further step is an error.
        EXPECT_EQ(client.Step(nullptr, out, error), kAuthError);
    }
}

// Damage to the message itself is a protocol error, while a bad target buffer is a plain error
// with its own text. The messages with "Domain" are 38 bytes long: 40 + 6 and 32 + 200 both end
// beyond that, and 0xFFFFFFF0 + 0xFFFF does not even fit in 32 bits.
TEST(NTLMClient, BadChallengesAreRefused)
{
    std::string shortMessage = Challenge(0, "").substr(0, 31);
    std::string wrongType = Challenge(0, "");
    // Byte 8 is the low byte of the message type, so this makes a type 3 message.
    wrongType[8] = 3;
    std::string wrongSignature = Challenge(0, "");
    wrongSignature[0] = 'X';
    const struct {
        const char* name;
        std::string header;
        int result;
        const char* error;
    } cases[] = {
        {"no token", "WWW-Authenticate: NTLM\r\n\r\n", kAuthBadProtocol, "server didn't issue valid NTLM challenge"},
        {"no header", "HTTP/1.1 401\r\n\r\n", kAuthBadProtocol, "server didn't issue valid NTLM challenge"},
        {"short", Header(shortMessage), kAuthBadProtocol, "server didn't issue valid NTLM challenge"},
        {"type", Header(wrongType), kAuthBadProtocol, "server didn't issue valid NTLM challenge"},
        {"signature", Header(wrongSignature), kAuthBadProtocol, "server didn't issue valid NTLM challenge"},
        {"target past the end", Header(Challenge(0, "Domain", 6, 40)), kAuthError,
         "Error unloading domain from server buffer"},
        {"target offset wraps", Header(Challenge(0, "Domain", 0xFFFF, 0xFFFFFFF0u)), kAuthError,
         "Error unloading domain from server buffer"},
        {"target length too long", Header(Challenge(1, "Domain", 200, 32)), kAuthError,
         "Error unloading domain from server buffer"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        FixedNonceClient client("User", "Password", 1);
        std::string message;
        CBinStr error;
        EXPECT_EQ(RunClient(client, test.header, message, error), test.result);
        EXPECT_STREQ(error.data, test.error);
        EXPECT_TRUE(message.empty());
    }
}

TEST(NTLMClient, MissingCredentials)
{
    for (auto [user, password] : {std::pair{"", "Password"}, std::pair{"User", ""}}) {
        FixedNonceClient client(user, password, 1);
        std::string message;
        CBinStr error;
        // The challenge is a good one, so the empty user name or password is the only reason to
        // refuse.
        EXPECT_EQ(RunClient(client, Header(Challenge(0, "Domain")), message, error), kAuthBadParameter);
        EXPECT_STREQ(error.data, "Missing username/password in request");
    }
}

TEST(NTLMReadBuffer, BoundsAndNarrowing)
{
    std::string message = Challenge(0, std::string("a\0\xe9\0", 4));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message.data());
    char* text = nullptr;
    int32_t length = -1;
    ASSERT_EQ(NTLMReadBuffer(12, &text, &length, 1, bytes, message.size()), 0);
    // Narrowing keeps the low seven bits of each character: 0xE9 & 0x7F is 0x69, the letter i. The
    // text is allocated for the caller, who frees it.
    EXPECT_EQ(std::string(text, length), "ai");
    std::free(text);
    // The field itself must lie inside the message.
    EXPECT_EQ(NTLMReadBuffer(30, &text, &length, 0, bytes, message.size()), -2);
    // The message has 36 bytes and a field at 30 would need 38. The failed call also clears text,
    // which until then held the freed pointer.
    EXPECT_EQ(text, nullptr);
    // An empty buffer gives no text, wherever it points.
    std::string empty = Challenge(0, "", 0, 0xFFFFFFFFu);
    ASSERT_EQ(NTLMReadBuffer(12, &text, &length, 0, reinterpret_cast<const uint8_t*>(empty.data()), empty.size()), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
}
