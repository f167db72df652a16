/*
 * Classifies and rewrites address texts without keeping any state between calls. ParseIPAddress
 * accepts the loose forms of inet_addr, while the loopback and nibble functions use the stricter
 * inet_pton, so a short form such as "127.1" is an address to the first but not a loopback to the
 * second.
 */
#include "net/ip_text.h"

#include "foundation/text/binstr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

int ParseIPAddress(const char* text, uint32_t* value)
{
    const uint32_t parsed = text ? inet_addr(text) : INADDR_NONE;
    if (value)
        *value = parsed;
    return parsed != INADDR_NONE;
}

int IsIPAddress(const CStr& text)
{
    return text.length > 0 && ParseIPAddress(text.data, nullptr);
}

void ReverseDotted(const CStr& text, CStr& out)
{
    if (text.length <= 0)
        return;
    const char* const start = text.data;
    const char* end = start + text.length;
    // Walks backwards, with end just past the current label. Empty labels are kept, so "a." gives
    // ".a".
    for (;;) {
        const char* label = end;
        while (label > start && label[-1] != '.')
            --label;
        out.Append(static_cast<int32_t>(end - label), label);
        if (label == start)
            break;
        out.AppendChar('.');
        end = label - 1;
    }
}

bool IPv6NibbleText(const char* text, std::string& out)
{
    in6_addr address{};
    if (!text || inet_pton(AF_INET6, text, &address) != 1)
        return false;
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (unsigned char byte : address.s6_addr) {
        // out is empty only before the first byte, so no dot leads the text. The byte 0x20 adds
        // "2.0".
        out += out.empty() ? "" : ".";
        out += digits[byte >> 4];
        out += '.';
        out += digits[byte & 15];
    }
    return true;
}

int IsPrivate172Address(const char* text)
{
    if (!text || std::strncmp(text, "172.", 4) != 0)
        return 0;
    const int second = std::atoi(text + 4);
    return second >= 16 && second <= 31;
}

int IsLoopbackIPText(const char* text)
{
    if (!text)
        return 0;
    in_addr v4{};
    // ntohl moves the first octet into the top eight bits, whatever the machine's byte order.
    if (inet_pton(AF_INET, text, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 ? 1 : 0;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) != 1)
        return 0;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return 1;
    // In a mapped address the IPv4 part fills bytes 12 to 15, so byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127 ? 1 : 0;
}
