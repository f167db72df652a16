/*
 * Keeps one private heap copy of a text, replaced by each SetData call and freed with the object.
 */
#include "foundation/text/mime_body.h"

#include <cstdlib>
#include <cstring>

CMimeBody::~CMimeBody()
{
    if (owned)
        std::free(data);
}

void CMimeBody::SetData(const char* text, int32_t count)
{
    if (owned)
        std::free(data);
    owned = true;
    // Cleared before the early returns, so null text or a failed allocation leaves an empty body.
    data = nullptr;
    length = 0;
    if (!text)
        return;
    if (count == -1) {
        data = strdup(text);
        length = data ? static_cast<int32_t>(std::strlen(data)) : 0;
        return;
    }
    if (count < 0)
        return;
    data = static_cast<char*>(std::malloc(count + 1));
    if (!data)
        return;
    std::memcpy(data, text, count);
    data[count] = 0;
    length = count;
}
