// Building DNS query messages: one question, no compression, a fresh
// random ID for every query.
#pragma once

#include <cstdint>

// A random query ID, new for every call; safe on any thread.
int NewDNSQueryId();

// Encodes name as DNS labels into out (room bytes): the name split at its
// dots, empty parts skipped, each label as a length byte and its bytes, a
// zero byte at the end. With escapes, a backslash takes the next character
// literally and a backslash with three decimal digits gives the byte of
// that value (a backslash with one or two digits only is an error).
// 0 with *length set; -1 for a label over 63 bytes, an encoded name over
// 255 bytes, a bad escape or a name that does not fit.
int EncodeDNSName(const char* name, int escapes, unsigned char* out, int32_t room, int32_t* length);

// Builds a query for name and qtype into buffer, which holds
// kDnsQueryBufferSize bytes: a random ID, the opcode, RD when recursion is
// not 0, one question of class IN. 0 with *length set; -1 when the name
// cannot be encoded (also for a null name).
int BuildDNSQuery(unsigned char* buffer, int opcode, int qtype, const char* name, int32_t* length,
                  int recursion, int escapes = 0);
