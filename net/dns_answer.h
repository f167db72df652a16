// Reading a DNS reply into the result text of a lookup kind, and the test
// that a reply answers the query that was sent.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// 1 when reply is a response with the query's ID and exactly the query's
// one question (name compared without case, type and class equal); 0 for
// anything else, so a forged or stray datagram is ignored.
int IsReplyToQuery(const unsigned char* query, int32_t queryLength, const unsigned char* reply,
                   int32_t replyLength);

// Reads the answer records of reply for a lookup kind (kDnsKind*) into text
// and the smallest TTL of the records used into *ttl (0 when none was used):
// MX gives "pref:host." items joined by commas (the comma belongs to the
// record's position, so a CNAME first leaves a leading comma); DKIM key,
// TXT the character-strings of every TXT record without separators; SPF the
// one TXT record whose strings, joined, begin with "v=spf1" (without case)
// and a blank or their end, and nothing with kDnsSeveralPolicies when
// several do (a long policy is published in several strings; two policies
// are the domain's error); PTR the names joined by commas; A the dotted
// addresses joined by commas; AAAA the IPv6 addresses in their shortest
// text joined by commas. Results: kDnsOk; kDnsNameError for reply code 3; kDnsServerFailure for 2, 4 and 5; kDnsBadResponse for
// the other codes and for a malformed reply; kDnsEmptyResponse without
// answer records (text then unchanged).
int ParseDNSAnswer(int kind, const unsigned char* reply, int32_t length, CStr& text, uint32_t* ttl);

// The character-strings of the first TXT record among the answers, joined
// without separators (at most 1024 bytes). kDnsOk; kDnsEmptyResponse when
// no answer is a TXT record; kDnsFailure for a malformed reply or strings
// that pass the record's end or the 1024 bytes.
int ReadFirstTXTRecord(const unsigned char* reply, int32_t length, CStr& text);
