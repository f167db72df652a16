#include "net/ip_text.h"

#include "foundation/binstr.h"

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

int IsPrivate172Address(const char* text)
{
    if (!text || std::strncmp(text, "172.", 4) != 0)
        return 0;
    const int second = std::atoi(text + 4);
    return second >= 16 && second <= 31;
}
