// Reading a DNS message received from a server: header fields, names with
// compression pointers, questions and resource records. Every read stays
// inside the message: a name or record that runs past its end, a
// compression pointer that does not point before itself and before every
// pointer already followed in the name, a label of the reserved kinds, a
// label holding a zero byte or a dot, and a name longer than 255 bytes make
// the read fail. The one reader of DNS replies in the system.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// The bytes of a message held in a CStr.
inline const unsigned char* DNSBytes(const CStr& message)
{
    return reinterpret_cast<const unsigned char*>(message.data);
}

// One resource record; its data stays in the message.
struct CDNSRecord {
    CStr owner;              // decoded owner name
    int type = 0;
    int recordClass = 0;
    uint32_t ttl = 0;
    int32_t dataLength = 0;  // RDLENGTH
    int32_t dataOffset = 0;  // where the data starts in the message
};

class CDNSReader {
public:
    // Reads data of size bytes, which must outlive the reader.
    CDNSReader(const unsigned char* data, int32_t size) : data(data), size(size) {}

    // 1 when the message is long enough for a header.
    int HasHeader() const;
    // Header fields; each requires HasHeader.
    int Id() const { return Read16(0); }
    int ReplyCode() const { return data[3] & 0x0f; }
    int IsResponse() const;
    int IsTruncated() const;
    int RecursionDesired() const;
    int RecursionAvailable() const;
    int QuestionCount() const { return Read16(4); }
    int AnswerCount() const { return Read16(6); }
    int AuthorityCount() const { return Read16(8); }
    int AdditionalCount() const { return Read16(10); }

    // Decodes the name at position into out: each label followed by a dot,
    // so the root name gives an empty text. *next is the position after the
    // name where it starts (after its first pointer, or after its zero
    // byte). 0, or -1 when the name is malformed (out then undefined).
    int DecodeName(int32_t position, CStr& out, int32_t* next) const;
    // The question at position: its name, type and class. 0 or -1.
    int ReadQuestion(int32_t position, CStr& name, int* type, int* questionClass,
                     int32_t* next) const;
    // The record at position; its data must lie inside the message. 0 or -1.
    int ReadRecord(int32_t position, CDNSRecord& record, int32_t* next) const;
    // The position of the first answer record, after every question; -1
    // when the header or a question is malformed.
    int32_t AnswerStart() const;
    // The position after count records from position, or -1.
    int32_t SkipRecords(int32_t position, int count) const;

    // Big-endian numbers at position; the caller has checked the bounds.
    int Read16(int32_t position) const { return (data[position] << 8) | data[position + 1]; }
    uint32_t Read32(int32_t position) const;
    const unsigned char* Data() const { return data; }
    int32_t Size() const { return size; }

private:
    const unsigned char* data;
    int32_t size;
};
