// Closing connections by uid, as the administration asks for it.
#include "net/connection_ids.h"

#include "net/multiplexer.h"

#include <cstring>
#include <strings.h>

namespace {

// Whether id is one of the comma-separated uids of list (ignoring case and
// blanks around each uid).
bool Lists(const char* list, const char* id)
{
    size_t idLength = std::strlen(id);
    const char* at = list;
    while (*at) {
        while (*at == ' ')
            ++at;
        const char* end = std::strchr(at, ',');
        size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        size_t trimmed = length;
        while (trimmed > 0 && at[trimmed - 1] == ' ')
            --trimmed;
        if (trimmed == idLength && idLength > 0 && strncasecmp(at, id, idLength) == 0)
            return true;
        if (!end)
            break;
        at = end + 1;
    }
    return false;
}

}  // namespace

int CloseConnectionsById(CMultiplexer& multiplexer, const char* idList)
{
    if (!idList)
        return 0;
    int closed = 0;
    for (int32_t i = 0; i < multiplexer.connections.count; ++i) {
        CMultiplexerConnection* connection = multiplexer.connections.GetAt(i);
        if (connection->IsActive() && Lists(idList, connection->id.data)) {
            connection->Reset(0);
            ++closed;
        }
    }
    return closed;
}
