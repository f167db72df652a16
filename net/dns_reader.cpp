/*
 * Decodes DNS messages in place, by offsets into a buffer the reader does not own. Reading a name,
 * question or record takes a position and gives back the one after the item, so reads chain:
 * AnswerStart passes the header and questions, SkipRecords passes a section and ReadRecord takes
 * one record. Questions and records both start with a name, so both go through DecodeName first.
 * The reader keeps no cursor, so the caller carries the position from call to call.
 */
#include "net/dns_reader.h"

#include "net/dns_wire.h"
#include "net/net_result.h"

int CDNSReader::HasHeader() const
{
    return data && size >= kDnsHeaderSize ? 1 : 0;
}

int CDNSReader::IsResponse() const
{
    return (data[2] & kDnsFlagResponse) ? 1 : 0;
}

int CDNSReader::IsTruncated() const
{
    return (data[2] & kDnsFlagTruncated) ? 1 : 0;
}

int CDNSReader::RecursionDesired() const
{
    return (data[2] & kDnsFlagRecursionDesired) ? 1 : 0;
}

int CDNSReader::RecursionAvailable() const
{
    return (data[3] & kDnsFlagRecursionAvailable) ? 1 : 0;
}

uint32_t CDNSReader::Read32(int32_t position) const
{
    // The casts come before the shifts: a first byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return (static_cast<uint32_t>(data[position]) << 24) | (static_cast<uint32_t>(data[position + 1]) << 16) |
           (static_cast<uint32_t>(data[position + 2]) << 8) | data[position + 3];
}

int CDNSReader::DecodeName(int32_t position, CStr& out, int32_t* next) const
{
    out.Set(0, nullptr);
    if (!data || position < 0)
        return kNetFailed;
    int32_t at = position;
    int32_t end = -1;          // where the name ends at its start, once a pointer was followed
    int32_t lowestJump = at;   // every pointer must point below this
    int32_t wireLength = 1;    // the final zero byte
    for (;;) {
        if (at >= size)
            return kNetFailed;
        int length = data[at];
        // After a jump, the bytes here belong to an earlier name, so the caller must resume behind
        // the first pointer instead.
        if (length == 0) {
            *next = end >= 0 ? end : at + 1;
            return 0;
        }
        if ((length & 0xc0) == 0xc0) {
            if (at + 1 >= size)
                return kNetFailed;
            // The low six bits of the first byte are the high part of the offset: bytes c0 0c give
            // 12.
            int32_t target = ((length & 0x3f) << 8) | data[at + 1];
            // Pointing only backwards, below every earlier jump, ends every
            // chain of pointers.
            if (target >= lowestJump || target >= at)
                return kNetFailed;
            if (end < 0)
                end = at + 2;
            lowestJump = target;
            at = target;
            continue;
        }
        if (length > kDnsMaxLabelLength)
            return kNetFailed;
        // Counts the name as if it were uncompressed: example.com comes to 1 + 8 + 4 = 13 however
        // many pointers it used.
        wireLength += length + 1;
        if (wireLength > kDnsMaxNameLength || at + 1 + length > size)
            return kNetFailed;
        for (int i = 1; i <= length; ++i) {
            unsigned char c = data[at + i];
            if (c == 0 || c == '.')
                return kNetFailed;
        }
        out.AppendRaw(length, data + at + 1);
        out.AppendChar('.');
        at += 1 + length;
    }
}

int CDNSReader::ReadQuestion(int32_t position, CStr& name, int* type, int* questionClass,
                             int32_t* next) const
{
    int32_t at = 0;
    if (DecodeName(position, name, &at) != 0 || at + 4 > size)
        return kNetFailed;
    *type = Read16(at);
    *questionClass = Read16(at + 2);
    *next = at + 4;
    return 0;
}

int CDNSReader::ReadRecord(int32_t position, CDNSRecord& record, int32_t* next) const
{
    int32_t at = 0;
    // Ten fixed bytes follow the owner: type 2, class 2, TTL 4, data length 2.
    if (DecodeName(position, record.owner, &at) != 0 || at + 10 > size)
        return kNetFailed;
    record.type = Read16(at);
    record.recordClass = Read16(at + 2);
    record.ttl = Read32(at + 4);
    record.dataLength = Read16(at + 8);
    record.dataOffset = at + 10;
    if (record.dataOffset + record.dataLength > size)
        return kNetFailed;
    *next = record.dataOffset + record.dataLength;
    return 0;
}

int32_t CDNSReader::AnswerStart() const
{
    if (!HasHeader())
        return kNetFailed;
    int32_t at = kDnsHeaderSize;
    CStr name;
    for (int i = 0, count = QuestionCount(); i < count; ++i) {
        int type = 0;
        int questionClass = 0;
        if (ReadQuestion(at, name, &type, &questionClass, &at) != 0)
            return kNetFailed;
    }
    return at;
}

int32_t CDNSReader::SkipRecords(int32_t position, int count) const
{
    CDNSRecord record;
    // A negative position, such as a failed AnswerStart gives, skips the loop and is returned as
    // it is, so the two calls can be nested.
    for (int i = 0; i < count && position >= 0; ++i) {
        if (ReadRecord(position, record, &position) != 0)
            return kNetFailed;
    }
    return position;
}
