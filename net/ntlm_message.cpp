/*
 * Builds and parses NTLM messages and derives the NTLMv2 response. A message is made by laying
 * down a zeroed header with NTLMStartMessage, after which each NTLMWriteBuffer call fills a
 * descriptor in that header and appends its data at the end. Reading goes the other way, with
 * bounds checks before a copy is made. The hashes form a chain: password to NT hash, NT hash with
 * user and domain to the v2 hash, and that key over both challenges to the response.
 */
#include "net/ntlm_message.h"

#include "net/auth_digest.h"
#include "net/net_result.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kSignature[kNTLMSignatureLength] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

std::string UpperCase(const char* text)
{
    std::string upper = text ? text : "";
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

uint32_t NTLMGetU32(const uint8_t* at)
{
    // Each byte is widened before the shift; promoted to int, a high byte shifted by 24 would run
    // into the sign bit.
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

uint16_t NTLMGetU16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

void NTLMPutU32(uint32_t value, uint8_t* at)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void NTLMPutU16(uint16_t value, uint8_t* at)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool NTLMIsMessage(const uint8_t* message, size_t length, uint32_t type)
{
    return message && length >= 12 && std::memcmp(message, kSignature, 7) == 0 &&
           NTLMGetU32(message + 8) == type;
}

void NTLMStartMessage(CBinStr& message, uint32_t type, int32_t headerLength)
{
    // Header fields that a caller never fills stay zero.
    std::string header(headerLength, '\0');
    std::memcpy(header.data(), kSignature, kNTLMSignatureLength);
    NTLMPutU32(type, reinterpret_cast<uint8_t*>(header.data()) + 8);
    message.Set(headerLength, header.data());
}

void NTLMAppendWide(CBinStr& out, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        out.AppendChar(text[i]);
        out.AppendChar(0);
    }
}

int32_t NTLMWriteBuffer(int32_t field, const void* data, int32_t length, int unicode, CBinStr& message,
                        int32_t* offset)
{
    // Null data counts as empty, but its descriptor is still written, with length 0 and the
    // current offset.
    if (!data || length < 0)
        length = 0;
    int32_t stored = unicode ? length * 2 : length;
    if (unicode)
        NTLMAppendWide(message, static_cast<const char*>(data), length);
    else if (length > 0)
        message.AppendRaw(length, data);
    // Located only after the append, which may have moved the message's storage.
    uint8_t* at = reinterpret_cast<uint8_t*>(message.data) + field;
    // Length and maximum length are the same. Five characters in Unicode at offset 64 give 10, 10
    // and 64; *offset becomes 74 and the result is 18.
    NTLMPutU16(static_cast<uint16_t>(stored), at);
    NTLMPutU16(static_cast<uint16_t>(stored), at + 2);
    NTLMPutU32(static_cast<uint32_t>(*offset), at + 4);
    *offset += stored;
    return stored + 8;
}

int NTLMReadBuffer(int32_t field, char** text, int32_t* length, int unicode, const uint8_t* message,
                   size_t messageLength)
{
    *text = nullptr;
    *length = 0;
    if (field < 0 || static_cast<size_t>(field) + 8 > messageLength)
        return kNetOutsideMessage;
    size_t size = NTLMGetU16(message + field);
    size_t offset = NTLMGetU32(message + field + 4);
    // An empty buffer is accepted before its offset is looked at, so that offset may hold
    // anything.
    if (size == 0)
        return 0;
    // Comparing with the remaining room avoids a sum that could wrap. In a 100-byte message,
    // offset 96 with size 8 fails because only 4 bytes remain.
    if (offset > messageLength || size > messageLength - offset)
        return kNetOutsideMessage;
    // An odd last byte is dropped in Unicode: size 7 gives 3 characters.
    size_t count = unicode ? size / 2 : size;
    char* copy = static_cast<char*>(std::malloc(count + 1));
    if (!copy)
        return kNetFailed;
    for (size_t i = 0; i < count; ++i)
        copy[i] = unicode ? static_cast<char>(message[offset + 2 * i] & 0x7F)
                          : static_cast<char>(message[offset + i]);
    copy[count] = 0;
    *text = copy;
    *length = static_cast<int32_t>(count);
    return 0;
}

int NTLMHashNT(const char* password, uint8_t hash[16])
{
    CBinStr wide;
    NTLMAppendWide(wide, password ? password : "", password ? std::strlen(password) : 0);
    int result = MD4Bytes(wide.data ? wide.data : "", wide.length, hash);
    // The widened copy is the password in plain form, so it is wiped whether or not the digest
    // succeeded.
    if (wide.data)
        OPENSSL_cleanse(wide.data, wide.length);
    return result;
}

int NTLMHashV2(const uint8_t ntHash[16], const char* user, const char* domain, uint8_t hash[16])
{
    // Only the user is upper-cased here: "bob" with "CORP" gives "BOBCORP". NTLMResponseV2 passes
    // a domain it has already upper-cased.
    std::string text = UpperCase(user) + (domain ? domain : "");
    CBinStr wide;
    NTLMAppendWide(wide, text.data(), text.size());
    return HMACMD5Bytes(ntHash, 16, wide.data ? wide.data : "", wide.length, hash);
}

int NTLMResponseV2(const char* password, const char* user, const char* domain,
                   const uint8_t serverChallenge[8], const uint8_t clientNonce[8], uint8_t response[24])
{
    uint8_t ntHash[16];
    uint8_t v2Hash[16];
    uint8_t challenges[16];
    std::memcpy(challenges, serverChallenge, 8);
    std::memcpy(challenges + 8, clientNonce, 8);
    int result = NTLMHashNT(password, ntHash);
    if (result == 0)
        result = NTLMHashV2(ntHash, user, UpperCase(domain).c_str(), v2Hash);
    if (result == 0)
        result = HMACMD5Bytes(v2Hash, 16, challenges, 16, response);
    // The 16 MAC bytes plus these 8 fill the response; the server needs the nonce to repeat the
    // calculation.
    if (result == 0)
        std::memcpy(response + 16, clientNonce, 8);
    // Both hashes serve as keys or key material, so they are wiped on failure too.
    OPENSSL_cleanse(ntHash, sizeof ntHash);
    OPENSSL_cleanse(v2Hash, sizeof v2Hash);
    return result;
}

int NTLMRandomBytes(uint8_t* out, size_t length)
{
    return AuthRandomBytes(out, length);
}
