// libFuzzer harness for the DNS reply reader: every lookup kind's answer
// reading, the first-TXT reading, the reply-to-query test and a walk over
// every section. Beyond crashes it checks what callers rely on: decoded
// names stay within 255 bytes and end in a dot, and a reading never
// reaches outside the reply (the sanitizers see that).
#include "net/dns_answer.h"
#include "net/dns_query.h"
#include "net/dns_reader.h"
#include "net/dns_wire.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void WalkSections(const unsigned char* data, int32_t size)
{
    CDNSReader reader(data, size);
    int32_t at = reader.AnswerStart();
    if (at < 0)
        return;
    int records = reader.AnswerCount() + reader.AuthorityCount() + reader.AdditionalCount();
    CDNSRecord record;
    for (int i = 0; i < records; ++i) {
        if (reader.ReadRecord(at, record, &at) != 0)
            return;
        if (record.owner.length > kDnsMaxNameLength || (record.owner.length > 0 && record.owner.LastChar() != '.'))
            std::abort();
        if (record.dataOffset + record.dataLength > size)
            std::abort();
        CStr name;
        int32_t next = 0;
        if (reader.DecodeName(record.dataOffset, name, &next) == 0 && (next > size || name.length > kDnsMaxNameLength))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    // A copy of exactly the input's size, so a read past it is seen.
    std::vector<unsigned char> reply(data, data + size);
    int32_t length = static_cast<int32_t>(size);
    for (int kind = kDnsKindMX; kind <= kDnsKindTXT; ++kind) {
        CStr text;
        uint32_t ttl = 0;
        ParseDNSAnswer(kind, reply.data(), length, text, &ttl);
    }
    CStr first;
    ReadFirstTXTRecord(reply.data(), length, first);
    unsigned char query[kDnsQueryBufferSize];
    int32_t queryLength = 0;
    if (BuildDNSQuery(query, 0, kDnsTypeMX, "mail.example.test", &queryLength, 1) == 0)
        IsReplyToQuery(query, queryLength, reply.data(), length);
    WalkSections(reply.data(), length);
    return 0;
}
