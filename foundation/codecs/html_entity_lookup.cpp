// Look-up in the HTML entity table (html_entities.cpp is generated).
#include "foundation/codecs/html_entities.h"

#include <algorithm>
#include <cstring>

// Finds table entries in two ways: by name with a linear scan, because the table is sorted by
// code, and by code with a binary search that depends on that order.
const HtmlEntity* EntityByName(const char* text, int32_t available)
{
    if (!text || available < 2)
        return nullptr;
    for (const HtmlEntity& entity : kHtmlEntities) {
        if (entity.name[0] != text[0])
            continue;
        const int32_t n = static_cast<int32_t>(std::strlen(entity.name));
        if (n < available && std::memcmp(text, entity.name, n) == 0 && text[n] == ';')
            return &entity;
    }
    return nullptr;
}

const HtmlEntity* EntityByCode(uint32_t code)
{
    const HtmlEntity* end = kHtmlEntities + kHtmlEntityCount;
    // The first entry not below code is a match just when it carries that exact code.
    const HtmlEntity* found = std::lower_bound(
        kHtmlEntities, end, code, [](const HtmlEntity& entity, uint32_t value) { return entity.code < value; });
    return found != end && found->code == code ? found : nullptr;
}
