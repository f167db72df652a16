/*
 * Plays the client's half of an NTLM exchange as a state machine driven by a counter. Step must be
 * called in order: the server's header is ignored on the first two calls and goes to
 * HandleChallenge on the third. HandleChallenge decodes and checks the challenge, computes the
 * response from the stored credentials and builds the binary authenticate message. Step then turns
 * whatever binary message is in out into Base64.
 */
#include "net/ntlm_client.h"

#include "foundation/codecs/base64.h"
#include "foundation/text/binstr_take.h"
#include "net/auth_result.h"
#include "net/ntlm_message.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kNegotiateLength = 32;
constexpr int32_t kChallengeMinLength = 32;
constexpr int32_t kAuthenticateHeaderLength = 64;

// Decodes the token after the first "WWW-Authenticate: NTLM " (found without
// case) up to the end of its line; 0 bytes when there is none.
int32_t DecodeChallenge(const char* header, char** decoded)
{
    *decoded = nullptr;
    static const char kPrefix[] = "WWW-Authenticate: NTLM ";
    const char* found = header ? strcasestr(header, kPrefix) : nullptr;
    if (!found)
        return 0;
    // sizeof counts the terminating zero, so the - 1 lands on the token's first character.
    CStr token(found + sizeof kPrefix - 1);
    token.CutAtFirstOf("\r\n");
    return Base64Decode(token.data, decoded);
}

void FreeBytes(char* bytes)
{
    std::free(bytes);
}

}  // namespace

void NTLMMakeNegotiate(CBinStr& out)
{
    NTLMStartMessage(out, 1, kNegotiateLength);
    // Bytes 12 to 15 hold the flags, here 02 02 00 00; the remaining 16 bytes stay zero from
    // NTLMStartMessage.
    NTLMPutU32(0x0202, reinterpret_cast<uint8_t*>(out.data) + 12);
}

CNTLMClient::CNTLMClient(const char* user, const char* password, int responseKind)
    : user_(user ? user : ""), password_(password ? password : ""), responseKind_(responseKind)
{
}

CNTLMClient::~CNTLMClient()
{
    if (password_.data)
        OPENSSL_cleanse(password_.data, password_.length);
}

int CNTLMClient::MakeClientNonce(uint8_t nonce[8])
{
    return NTLMRandomBytes(nonce, 8);
}

int CNTLMClient::Step(const char* responseHeader, CBinStr& out, CBinStr& errorText)
{
    int result;
    // Cleared up front, so a failed or silent step leaves length 0 and skips the Base64 stage
    // below.
    out.Set(0, nullptr);
    switch (step_) {
    case 0:
        step_ = 1;
        result = kAuthContinue;
        break;
    case 1:
        step_ = 2;
        NTLMMakeNegotiate(out);
        result = kAuthContinue;
        break;
    case 2:
        // The counter moves before the challenge is judged, so a rejected challenge is not
        // retried: the next call gets kAuthError.
        step_ = 3;
        result = HandleChallenge(responseHeader, out, errorText);
        break;
    default:
        return kAuthError;
    }
    if (out.length > 0) {
        CStr encoded;
        Base64Encode(out.View(), encoded, 0);
        TakeBuffer(out, encoded);
    }
    return result;
}

int CNTLMClient::HandleChallenge(const char* responseHeader, CBinStr& out, CBinStr& errorText)
{
    char* decoded = nullptr;
    int32_t length = DecodeChallenge(responseHeader, &decoded);
    std::unique_ptr<char, void (*)(char*)> hold(decoded, FreeBytes);
    const uint8_t* challenge = reinterpret_cast<const uint8_t*>(decoded);
    // 32 bytes cover the flags at 20 and the server challenge at 24 to 31, so the direct reads
    // below stay inside the token.
    if (length < kChallengeMinLength || !NTLMIsMessage(challenge, length, 2)) {
        errorText.Set(0, nullptr);
        errorText.AppendSz("server didn't issue valid NTLM challenge");
        return kAuthBadProtocol;
    }
    if (user_.length == 0 || password_.length == 0) {
        errorText.Set(0, nullptr);
        errorText.AppendSz("Missing username/password in request");
        return kAuthBadParameter;
    }
    uint32_t flags = NTLMGetU32(challenge + 20);
    // The server's choice sets the text width both for reading its target and for writing the
    // names back.
    int unicode = flags & kNTLMFlagUnicode;
    char* target = nullptr;
    int32_t targetLength = 0;
    if (NTLMReadBuffer(12, &target, &targetLength, unicode, challenge, length) != 0) {
        errorText.Set(0, nullptr);
        errorText.AppendSz("Error unloading domain from server buffer");
        return kAuthError;
    }
    std::unique_ptr<char, void (*)(char*)> holdTarget(target, FreeBytes);
    CStr domain(target ? target : "");
    for (int32_t i = 0; i < domain.length; ++i)
        domain.data[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(domain.data[i])));

    errorText.Set(0, nullptr);
    // This text stays in place on success, so callers must go by the return code and not by an
    // empty errorText.
    errorText.AppendSz("calculating LMv2 response");
    uint8_t nonce[8];
    uint8_t response[24];
    // Evaluated left to right: the nonce is made only for kind 1, and the response only once the
    // nonce exists.
    if (responseKind_ != 1 || MakeClientNonce(nonce) != 0 ||
        NTLMResponseV2(password_.data, user_.data, domain.data ? domain.data : "", challenge + 24, nonce,
                       response) != 0) {
        errorText.Set(0, nullptr);
        errorText.AppendSz("error calculating the response type");
        return kAuthError;
    }

    // The 64 bytes are 12 for signature and type, six 8-byte security buffers from 12 to 59, and
    // the flags at 60.
    NTLMStartMessage(out, 3, kAuthenticateHeaderLength);
    int32_t offset = kAuthenticateHeaderLength;
    // Data follows in call order: the response fills 64 to 87, so the domain starts at 88; a
    // four-letter domain in Unicode takes 8 bytes and puts the user at 96.
    NTLMWriteBuffer(12, response, sizeof response, 0, out, &offset);
    NTLMWriteBuffer(20, nullptr, 0, 0, out, &offset);
    NTLMWriteBuffer(28, domain.data, domain.length, unicode, out, &offset);
    NTLMWriteBuffer(36, user_.data, user_.length, unicode, out, &offset);
    NTLMWriteBuffer(44, nullptr, 0, 0, out, &offset);
    NTLMWriteBuffer(52, nullptr, 0, 0, out, &offset);
    // Written last through a fresh out.data, as the appends above may have moved the buffer.
    NTLMPutU32(flags & 0xFFFF, reinterpret_cast<uint8_t*>(out.data) + 60);
    return kAuthContinue;
}
