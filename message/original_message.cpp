// Finding where a reply's quoted earlier message begins.
#include "message/original_message.h"

#include "foundation/text/search.h"

#include <cstring>

// Searches for the markers in list order, so an earlier marker wins even when a later one stands
// nearer the top.
const char* FindOriginalMessage(const char* text)
{
    if (!text || !*text)
        return nullptr;
    static const char* const kMarkers[] = {
        "Original Message",
        "Urspr\xFCngliche Nachricht",
        "Urspr\xC3\xBCngliche Nachricht",
        "Message d'origine",
        "Ursprungligt meddelande",
        "Opprinnelig melding",
        "Oprindelig melding",
        "Messaggio originale",
    };
    const char* found = nullptr;
    for (const char* marker : kMarkers) {
        found = StrFindNoCaseSz(text, marker);
        if (found)
            break;
    }
    if (!found)
        return nullptr;
    // strchr also matches the terminating NUL of its set, hence the test against 0, which keeps a
    // NUL from counting as a separator.
    while (found > text + 1 && std::strchr("- \r\n", found[-1]) && found[-1] != 0)
        --found;
    return found;
}
