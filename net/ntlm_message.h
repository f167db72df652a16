// NTLM message pieces: the signature, little-endian fields, security buffers
// (length u16, maximum length u16, offset u32) and the NTLMv2 hashes.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>

constexpr int32_t kNTLMSignatureLength = 8;  // "NTLMSSP" and a zero byte
constexpr uint32_t kNTLMFlagUnicode = 0x1;

// Whether message (at least 12 bytes) starts with the signature and holds the
// message type.
bool NTLMIsMessage(const uint8_t* message, size_t length, uint32_t type);
uint32_t NTLMGetU32(const uint8_t* at);
uint16_t NTLMGetU16(const uint8_t* at);
void NTLMPutU32(uint32_t value, uint8_t* at);
void NTLMPutU16(uint16_t value, uint8_t* at);

// Starts a message: the signature, the type and zero bytes up to headerLength.
void NTLMStartMessage(CBinStr& message, uint32_t type, int32_t headerLength);

// Writes the security buffer at byte field of message (length doubled when
// unicode) and appends the data (widened to UTF-16LE when unicode) at
// *offset, which must be the message's end; advances *offset. Returns the
// data's length in the message + 8.
int32_t NTLMWriteBuffer(int32_t field, const void* data, int32_t length, int unicode,
                        CBinStr& message, int32_t* offset);
// Reads the security buffer at byte field: an empty buffer gives no text
// (*text null, *length 0); otherwise a new malloc'd text of the data,
// narrowed from UTF-16LE when unicode (each character's low byte with the
// top bit cleared). 0; -2 when the field or its data lies outside the
// message; -1 when memory runs out.
int NTLMReadBuffer(int32_t field, char** text, int32_t* length, int unicode, const uint8_t* message,
                   size_t messageLength);

// Appends text as UTF-16LE (each byte followed by a zero byte).
void NTLMAppendWide(CBinStr& out, const char* text, size_t length);

// MD4 of the password in UTF-16LE; 0 or -1.
int NTLMHashNT(const char* password, uint8_t hash[16]);
// HMAC-MD5 under the NT hash of the UTF-16LE text of the upper-cased user
// followed by the domain as given; 0 or -1.
int NTLMHashV2(const uint8_t ntHash[16], const char* user, const char* domain, uint8_t hash[16]);
// The LMv2 response: HMAC-MD5 under the NTLMv2 hash of the upper-cased user
// and upper-cased domain, over server challenge and client nonce, followed
// by the client nonce; 0 or -1.
int NTLMResponseV2(const char* password, const char* user, const char* domain,
                   const uint8_t serverChallenge[8], const uint8_t clientNonce[8], uint8_t response[24]);
// Fills out with random bytes; 0 or -1.
int NTLMRandomBytes(uint8_t* out, size_t length);
