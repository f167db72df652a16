/*
 * Handles the server's side of NTLM up to the challenge. CNTLMServerMechanism::Step counts the
 * stages and passes the client's negotiate message to HandleNegotiate, which records the client's
 * flags, derives the flags to answer with, draws a random challenge into challenge_ and assembles
 * the type 2 message. The flags decide which optional parts go in, so they are settled before the
 * message is built. Data arriving after the challenge is answered with kAuthNotImplemented.
 */
#include "net/auth_builtin.h"

#include "net/ntlm_message.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The version field at 48 takes the last 8 bytes, so appended data starts at 56.
constexpr int32_t kChallengeHeaderLength = 56;
constexpr uint32_t kFlagOEM = 0x2;
constexpr uint32_t kFlagRequestTarget = 0x4;
constexpr uint32_t kFlagSign = 0x10;
constexpr uint32_t kFlagSeal = 0x20;
constexpr uint32_t kFlagNTLM = 0x200;
constexpr uint32_t kFlagAlwaysSign = 0x8000;
constexpr uint32_t kFlagTargetTypeDomain = 0x10000;
constexpr uint32_t kFlagTargetTypeServer = 0x20000;
constexpr uint32_t kFlagNTLM2Key = 0x80000;
constexpr uint32_t kFlagIdentify = 0x100000;
constexpr uint32_t kFlagTargetInfo = 0x800000;
constexpr uint32_t kFlagVersion = 0x02000000;
constexpr uint32_t kFlag128 = 0x20000000;
constexpr uint32_t kFlag56 = 0x80000000;
constexpr uint32_t kFlagLMKey = 0x80;

void AppendU16(CBinStr& out, uint16_t value)
{
    uint8_t bytes[2];
    NTLMPutU16(value, bytes);
    out.Append(2, bytes);
}

// Writes id, byte length and wide text. Host "mx1" becomes 01 00 06 00 and 6 text bytes, 10 in
// all. value must not be null, as strlen reads it.
void AppendAttribute(CBinStr& out, uint16_t id, const char* value)
{
    size_t length = std::strlen(value);
    AppendU16(out, id);
    AppendU16(out, static_cast<uint16_t>(length * 2));
    NTLMAppendWide(out, value, length);
}

// Host name (1), realm (2), three empty attributes (3, 4, 5) and the end.
void MakeTargetInfo(CAuthenticator* authenticator, CBinStr& out)
{
    AppendAttribute(out, 1, authenticator ? authenticator->GetHostName() : "");
    AppendAttribute(out, 2, authenticator ? authenticator->GetRealm() : "");
    for (uint16_t id : {3, 4, 5})
        AppendAttribute(out, id, "");
    // Id 0 with length 0, four zero bytes, closes the list.
    AppendAttribute(out, 0, "");
}

// Sign-dependent key-strength flags are kept only when the client signs or seals.
uint32_t KeyStrengthRule(uint32_t client, uint32_t server, uint32_t flag)
{
    if (!(client & flag))
        return server;
    return client & (kFlagSign | kFlagSeal) ? server | flag : server & ~flag;
}

}  // namespace

// Starts from the client's flags and adjusts them in order. Client 0x207 with a host name loses
// OEM (0x205), survives the 0x7FFF mask and gains the server target type, giving 0x20205.
uint32_t NTLMServerFlags(uint32_t client, bool haveHostName)
{
    // Unicode wins when the client offers both encodings.
    uint32_t server = client & kNTLMFlagUnicode ? client & ~kFlagOEM : client & ~kNTLMFlagUnicode;
    server = KeyStrengthRule(client, server, kFlag56);
    server = KeyStrengthRule(client, server, kFlag128);
    if (client & kFlagVersion)
        server |= kFlagVersion;
    if (client & kFlagIdentify)
        server &= ~kFlagIdentify;
    // The mask drops bit 15 and everything above, so the target bits below must be set after it.
    if (client & kFlagNTLM)
        server &= 0x7FFF;
    if (client & kFlagRequestTarget && haveHostName)
        server |= kFlagTargetTypeServer | kFlagRequestTarget;
    else
        server &= ~(kFlagTargetTypeServer | kFlagRequestTarget);
    if (client & kFlagTargetInfo)
        server |= kFlagTargetInfo;
    if (client & kFlagAlwaysSign)
        server &= ~kFlagAlwaysSign;
    // Client 0x80201 is masked to 0x201 above and leaves here as 0x800281. HandleNegotiate tests
    // the same client flag before collecting the target information announced here.
    if (client & kFlagNTLM2Key)
        server = (server & ~kFlagNTLM2Key) | kFlagTargetInfo | kFlagLMKey;
    return server;
}

void CNTLMServerMechanism::Start(CAuthenticator* owner)
{
    clientFlags_ = 0;
    CServerMechanism::Start(owner);
}

int CNTLMServerMechanism::Step(const CBinStr* in, CBinStr& out)
{
    const bool hasData = in && in->length > 0;
    switch (stepCount) {
    case 0:
        stepCount = 1;
        return kAuthContinue;
    case 1:
        // Without data the stage does not advance, so the call can be repeated until the negotiate
        // message arrives.
        if (!hasData)
            return kAuthContinue;
        stepCount = 2;
        return HandleNegotiate(in, out);
    case 2:
        stepCount = 3;
        return hasData ? kAuthNotImplemented : kAuthContinue;
    default:
        return kAuthContinue;
    }
}

int CNTLMServerMechanism::HandleNegotiate(const CBinStr* in, CBinStr& out)
{
    const uint8_t* data = in ? reinterpret_cast<const uint8_t*>(in->data) : nullptr;
    // 16 bytes are the signature, the type and the flags read next.
    if (!data || in->length < 16 || !NTLMIsMessage(data, in->length, 1))
        return kAuthBadProtocol;
    clientFlags_ = NTLMGetU32(data + 12);
    const char* host = authenticator ? authenticator->GetHostName() : "";
    uint32_t flags = NTLMServerFlags(clientFlags_, *host != 0);
    CBinStr targetInfo;
    if (clientFlags_ & kFlagNTLM2Key)
        MakeTargetInfo(authenticator, targetInfo);
    // Drawn before anything is written, so a failure leaves out as it was.
    if (NTLMRandomBytes(challenge_, sizeof challenge_) != 0)
        return kAuthError;

    std::string target = host;
    for (char& c : target)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CBinStr message;
    NTLMStartMessage(message, 2, kChallengeHeaderLength);
    // This pointer holds only until the first append, so the fixed fields are all written before
    // NTLMWriteBuffer runs.
    uint8_t* header = reinterpret_cast<uint8_t*>(message.data);
    NTLMPutU32(flags, header + 20);
    std::memcpy(header + 24, challenge_, sizeof challenge_);
    if (flags & kFlagVersion) {
        static const uint8_t kVersion[8] = {0, 0, 0, 5, 0x0F, 0, 0, 0};
        std::memcpy(header + 48, kVersion, sizeof kVersion);
    }
    int32_t offset = kChallengeHeaderLength;
    const bool writeTarget = !target.empty() && flags & kFlagRequestTarget;
    // The target starts at 56; "MX1" in Unicode takes 6 bytes and puts the target information at
    // 62. Without a target, the length is 0 and the information starts at 56.
    NTLMWriteBuffer(12, target.data(), writeTarget ? static_cast<int32_t>(target.size()) : 0,
                    flags & kNTLMFlagUnicode, message, &offset);
    const bool writeInfo = targetInfo.length > 0 && flags & kFlagTargetInfo;
    // Unicode is off because AppendAttribute has already widened the text; a second pass would
    // double it.
    NTLMWriteBuffer(40, targetInfo.data, writeInfo ? targetInfo.length : 0, 0, message, &offset);
    out.Append(message.length, message.data);
    return kAuthContinue;
}
