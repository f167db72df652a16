/*
 * Writes a DNS query message: a header with a random ID, the encoded name, then type and class.
 * BuildDNSQuery zeroes the whole buffer first and sets just the header bytes that may differ from
 * zero, so the buffer must hold kDnsQueryBufferSize bytes.
 */
#include "net/dns_query.h"

#include "net/dns_wire.h"
#include "net/net_result.h"

#include <cctype>
#include <cstring>
#include <random>

int NewDNSQueryId()
{
    // Seeded once per thread from the system's entropy; an ID that a
    // spoofer cannot predict is the first defence of an exchange.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<int>(generator() & 0xffff);
}

int EncodeDNSName(const char* name, int escapes, unsigned char* out, int32_t room, int32_t* length)
{
    if (!name)
        return kNetFailed;
    int32_t at = 0;
    int32_t labelStart = -1;  // position of the current label's length byte
    // Adds one byte to the current label, first reserving its length byte if the label is new.
    // "mx.example" becomes 2, m, x, 7, e, x, a, m, p, l, e, 0.
    auto put = [&](unsigned char byte) {
        if (labelStart < 0) {
            if (at >= room)
                return false;
            labelStart = at++;
            out[labelStart] = 0;
        }
        if (at >= room || out[labelStart] >= kDnsMaxLabelLength)
            return false;
        out[at++] = byte;
        ++out[labelStart];
        return true;
    };
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A dot only ends the label, so "a..b" encodes like "a.b" and an empty name gives the
        // single closing zero.
        if (c == '.') {
            labelStart = -1;
            continue;
        }
        // An escaped byte goes straight to put, so "\." and "\046" place a dot inside a label.
        if (escapes && c == '\\') {
            if (!p[1])
                return kNetFailed;
            if (isdigit(static_cast<unsigned char>(p[1]))) {
                if (!isdigit(static_cast<unsigned char>(p[2])) || !isdigit(static_cast<unsigned char>(p[3])))
                    return kNetFailed;
                int value = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
                if (value > 255)
                    return kNetFailed;
                c = static_cast<unsigned char>(value);
                p += 3;
            } else {
                c = static_cast<unsigned char>(*++p);
            }
        }
        if (!put(c))
            return kNetFailed;
    }
    // The closing zero counts towards the name's limit.
    if (at >= room || at + 1 > kDnsMaxNameLength)
        return kNetFailed;
    out[at++] = 0;
    *length = at;
    return 0;
}

int BuildDNSQuery(unsigned char* buffer, int opcode, int qtype, const char* name, int32_t* length,
                  int recursion, int escapes)
{
    std::memset(buffer, 0, kDnsQueryBufferSize);
    int id = NewDNSQueryId();
    buffer[0] = static_cast<unsigned char>(id >> 8);
    buffer[1] = static_cast<unsigned char>(id);
    buffer[2] = static_cast<unsigned char>(((opcode & 0x0f) << 3) | (recursion ? kDnsFlagRecursionDesired : 0));
    // Low byte of the question count; the other record counts stay zero.
    buffer[5] = 1;
    int32_t nameLength = 0;
    // Four bytes are held back for the type and class behind the name.
    if (EncodeDNSName(name, escapes, buffer + kDnsHeaderSize, kDnsQueryBufferSize - kDnsHeaderSize - 4,
                      &nameLength) != 0)
        return kNetFailed;
    unsigned char* tail = buffer + kDnsHeaderSize + nameLength;
    tail[0] = static_cast<unsigned char>(qtype >> 8);
    tail[1] = static_cast<unsigned char>(qtype);
    tail[2] = 0;
    tail[3] = kDnsClassIN;
    *length = kDnsHeaderSize + nameLength + 4;
    return 0;
}
