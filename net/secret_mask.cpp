#include "net/secret_mask.h"

#include "net/net_result.h"

#include <cstring>
#include <strings.h>

namespace {

// Characters after which an item name may begin, and that end a name.
bool IsItemBoundary(char c)
{
    return c != '\0' && std::memchr("?&/ \r\n\t,;", c, 9) != nullptr;
}

// Characters that end a hidden value.
bool EndsValue(char c)
{
    return c == '&' || c == ' ' || c == '\r' || c == '\n';
}

// A name holding "pass", or the bare "p" the user verbs carry a user's
// password in.
bool HoldsPass(const char* name, int32_t length)
{
    if (length == 1 && (name[0] == 'p' || name[0] == 'P'))
        return true;
    for (int32_t i = 0; i + 4 <= length; ++i) {
        if (strncasecmp(name + i, "pass", 4) == 0)
            return true;
    }
    return false;
}

// The length of the name of a name=value item at text, or -1 when no '='
// comes before the item ends.
int32_t ItemNameLength(const char* text, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '=')
            return i;
        if (IsItemBoundary(text[i]))
            return kNetNotFound;
    }
    return kNetNotFound;
}

}  // namespace

void AppendMaskingSecrets(CStr& out, int32_t length, const char* text)
{
    if (!text || length <= 0)
        return;
    int32_t copied = 0;
    int32_t at = 0;
    while (at < length) {
        bool itemStart = at == 0 || IsItemBoundary(text[at - 1]);
        int32_t nameLength = itemStart ? ItemNameLength(text + at, length - at) : -1;
        if (nameLength <= 0 || !HoldsPass(text + at, nameLength)) {
            ++at;
            continue;
        }
        int32_t valueStart = at + nameLength + 1;
        out.Append(valueStart - copied, text + copied);
        out.AppendSz("*****");
        at = valueStart;
        while (at < length && !EndsValue(text[at]))
            ++at;
        copied = at;
    }
    out.Append(length - copied, text + copied);
}
