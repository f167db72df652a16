// The digests the authentication mechanisms need: MD4 (the NT password
// hash), HMAC-MD5 and the HMAC-MD5 state precomputed from a key, all from
// OpenSSL, and random bytes from its generator.
#pragma once

#include <cstddef>
#include <cstdint>

// MD4 of the bytes into out; 0, or -1 when MD4 is not available.
int MD4Bytes(const void* data, size_t length, uint8_t out[16]);
// HMAC-MD5 of data under key into out; 0 or -1.
int HMACMD5Bytes(const void* key, size_t keyLength, const void* data, size_t length, uint8_t out[16]);
// Fills out with bytes from the cryptographic generator; 0 or -1.
int AuthRandomBytes(void* out, size_t length);

// The HMAC-MD5 state of a key: the MD5 chaining values A, B, C, D after the
// block key XOR 0x36 (inner) and after key XOR 0x5C (outer), each written
// big-endian, 32 bytes in all. Keys longer than 64 bytes are replaced by
// their MD5 digest.
void HMACMD5Precompute(const void* key, size_t keyLength, uint8_t state[32]);
// Finishes HMAC-MD5 of data from such a state.
void HMACMD5FromState(const uint8_t state[32], const void* data, size_t length, uint8_t out[16]);
