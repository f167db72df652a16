/*
 * Turns raw DNS replies into text for the callers. IsReplyToQuery tells whether a reply belongs to
 * a query by comparing ids and questions. ParseDNSAnswer checks the header and reply code, then
 * walks the answer records and lets AppendRecord add those that suit the requested kind, while it
 * keeps the lowest ttl and counts SPF policies. ReadFirstTXTRecord is a separate, stricter path
 * that takes one TXT record whole or fails. The reading of names and records is left to
 * CDNSReader.
 */
#include "net/dns_answer.h"

#include "net/dns_reader.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/net_result.h"

#include <arpa/inet.h>

#include <cstring>
#include <strings.h>

namespace {

// The most bytes ReadFirstTXTRecord joins from one record.
constexpr int32_t kTXTArea = 1024;
constexpr char kSPFVersion[] = "v=spf1";

// The reply code as a result; kDnsOk goes on to the answers.
int ReplyCodeResult(int code)
{
    switch (code) {
    case 0:
        return kDnsOk;
    case 3:
        return kDnsNameError;
    case 2:
    case 4:
    case 5:
        return kDnsServerFailure;
    // Any code not listed, 1 among them, makes the reply a bad response.
    default:
        return kDnsBadResponse;
    }
}

// Appends the character-strings of a TXT record's kept data, up to the
// first empty one.
void AppendTXTStrings(const CDNSReader& reader, const CDNSRecord& record, CStr& text)
{
    // Only the first kDnsKeptRecordData bytes of a longer record are looked at.
    int32_t kept = record.dataLength < kDnsKeptRecordData ? record.dataLength : kDnsKeptRecordData;
    const unsigned char* bytes = reader.Data() + record.dataOffset;
    for (int32_t at = 0; at < kept;) {
        int32_t length = bytes[at];
        // Each string is a length byte and that many bytes: 3 "abc" 2 "de" takes at from 0 to 4 to
        // 7 and gives "abcde". A string that runs past the kept part is left out whole, not cut.
        if (length == 0 || at + 1 + length > kept)
            break;
        text.AppendRaw(length, bytes + at + 1);
        at += 1 + length;
    }
}

// True when the strings of a TXT record, joined, are an SPF policy.
bool IsSPFPolicy(const CStr& strings)
{
    // The version must end there or be followed by a blank, so "v=spf10 -all" is no policy.
    return strings.length >= 6 && strncasecmp(strings.data, kSPFVersion, 6) == 0 &&
           (strings.length == 6 || strings.data[6] == ' ');
}

// Appends what one answer record gives for kind; 1 when it was used, 0
// when skipped, -1 when its data is malformed. SPF policies are counted in
// *policies.
int AppendRecord(const CDNSReader& reader, const CDNSRecord& record, int kind, int position, CStr& text,
                 int* policies)
{
    if (record.recordClass != kDnsClassIN)
        return 0;
    CStr name;
    int32_t next = 0;
    switch (record.type) {
    case kDnsTypeMX:
        if (kind != kDnsKindMX)
            return 0;
        // Two bytes of preference and at least one of name make 3. The name must also end within
        // the record, or it would have taken in bytes of the next one.
        if (record.dataLength < 3 || reader.DecodeName(record.dataOffset + 2, name, &next) != 0 ||
            next > record.dataOffset + record.dataLength)
            return kNetFailed;
        text.AppendFormat(position == 0 ? "%d:%s" : ",%d:%s", reader.Read16(record.dataOffset), name.data ? name.data : "");
        return 1;
    case kDnsTypeTXT:
        if (kind != kDnsKindDKIMKey && kind != kDnsKindSPF && kind != kDnsKindTXT)
            return 0;
        if (kind == kDnsKindSPF) {
            // Collected aside first, so that a TXT record which is no policy leaves text
            // untouched.
            CStr strings;
            AppendTXTStrings(reader, record, strings);
            if (!IsSPFPolicy(strings))
                return 0;
            ++*policies;
            text.AppendRaw(strings.length, strings.data);
            return 1;
        }
        AppendTXTStrings(reader, record, text);
        return 1;
    case kDnsTypePTR:
        if (kind != kDnsKindPTR)
            return 0;
        if (reader.DecodeName(record.dataOffset, name, &next) != 0 || next > record.dataOffset + record.dataLength)
            return kNetFailed;
        if (text.length > 0)
            text.AppendChar(',');
        text.AppendRaw(name.length, name.data);
        return 1;
    case kDnsTypeA: {
        if (kind != kDnsKindA)
            return 0;
        if (record.dataLength != 4)
            return kNetFailed;
        const unsigned char* a = reader.Data() + record.dataOffset;
        if (text.length > 0)
            text.AppendChar(',');
        text.AppendFormat("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        return 1;
    }
    case kDnsTypeAAAA: {
        if (kind != kDnsKindAAAA)
            return 0;
        if (record.dataLength != 16)
            return kNetFailed;
        // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator, so inet_ntop
        // does not run out of space.
        char address[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, reader.Data() + record.dataOffset, address, sizeof address);
        if (text.length > 0)
            text.AppendChar(',');
        text.AppendSz(address);
        return 1;
    }
    default:
        // Other types are passed over without an error; a CNAME record, for one, may stand before
        // the addresses.
        return 0;
    }
}

}  // namespace

int IsReplyToQuery(const unsigned char* query, int32_t queryLength, const unsigned char* reply,
                   int32_t replyLength)
{
    CDNSReader asked(query, queryLength);
    CDNSReader got(reply, replyLength);
    // Exactly one question on each side, so comparing the first question below compares them all.
    if (!asked.HasHeader() || !got.HasHeader() || !got.IsResponse() || got.Id() != asked.Id() ||
        got.QuestionCount() != 1 || asked.QuestionCount() != 1)
        return 0;
    CStr askedName;
    CStr gotName;
    int askedType = 0, askedClass = 0, gotType = 0, gotClass = 0;
    int32_t next = 0;
    if (asked.ReadQuestion(kDnsHeaderSize, askedName, &askedType, &askedClass, &next) != 0 ||
        got.ReadQuestion(kDnsHeaderSize, gotName, &gotType, &gotClass, &next) != 0)
        return 0;
    // Equal lengths are settled here, which lets the comparison below use askedName's length for
    // both.
    if (askedType != gotType || askedClass != gotClass || askedName.length != gotName.length)
        return 0;
    // An empty name is the root and equals the other empty one without touching data. Letter case
    // does not count in DNS names.
    return askedName.length == 0 || strncasecmp(askedName.data, gotName.data, askedName.length) == 0 ? 1 : 0;
}

int ParseDNSAnswer(int kind, const unsigned char* reply, int32_t length, CStr& text, uint32_t* ttl)
{
    *ttl = 0;
    CDNSReader reader(reply, length);
    if (!reader.HasHeader())
        return kDnsBadResponse;
    // The reply code goes before the answer count, so a name error is reported as such and not as
    // an empty response.
    int rc = ReplyCodeResult(reader.ReplyCode());
    if (rc != kDnsOk)
        return rc;
    int count = reader.AnswerCount();
    if (count == 0)
        return kDnsEmptyResponse;
    int32_t at = reader.AnswerStart();
    if (at < 0)
        return kDnsBadResponse;
    // Earlier returns leave text as the caller had it, while a bad record further on leaves what
    // was gathered so far: text is meaningful only with kDnsOk.
    text.Set(0, nullptr);
    CDNSRecord record;
    int policies = 0;
    for (int i = 0; i < count; ++i) {
        // Each read also moves at on to the following record, including records that AppendRecord
        // then skips.
        if (reader.ReadRecord(at, record, &at) != 0)
            return kDnsBadResponse;
        int used = AppendRecord(reader, record, kind, i, text, &policies);
        if (used < 0)
            return kDnsBadResponse;
        // The text is only as durable as its shortest-lived record: used records with 300, 60 and
        // 600 give 60. Skipped records have no say.
        if (used && (*ttl == 0 || record.ttl < *ttl))
            *ttl = record.ttl;
    }
    // Several SPF policies for one name are an error in SPF, and here their texts have run
    // together, so none is returned.
    if (policies > 1) {
        text.Set(0, nullptr);
        return kDnsSeveralPolicies;
    }
    // Also reached when no record suited kind; text is then empty.
    return kDnsOk;
}

int ReadFirstTXTRecord(const unsigned char* reply, int32_t length, CStr& text)
{
    CDNSReader reader(reply, length);
    int32_t at = reader.AnswerStart();
    if (at < 0)
        return kDnsFailure;
    CDNSRecord record;
    for (int i = 0, count = reader.AnswerCount(); i < count; ++i) {
        if (reader.ReadRecord(at, record, &at) != 0)
            return kDnsFailure;
        if (record.type != kDnsTypeTXT)
            continue;
        text.Set(0, nullptr);
        const unsigned char* bytes = reader.Data() + record.dataOffset;
        for (int32_t pos = 0; pos < record.dataLength;) {
            int32_t part = bytes[pos];
            // Nothing is cut here, unlike in AppendTXTStrings: a string past the record's end
            // fails, and so does one of 30 bytes after 1000, as 1030 exceeds kTXTArea.
            if (pos + 1 + part > record.dataLength || text.length + part > kTXTArea)
                return kDnsFailure;
            text.AppendRaw(part, bytes + pos + 1);
            // An empty string moves pos by 1 and reading goes on, where AppendTXTStrings would
            // stop.
            pos += 1 + part;
        }
        // Later TXT records are not read.
        return kDnsOk;
    }
    return kDnsEmptyResponse;
}
