/*
 * Cuts the embedded data block off the end of a rendered HTML text and turns its entries into
 * owned items. A plain text search finds the opening, the XML parser reads from there to the end,
 * and the text is then shortened to what stood before. The items are appended, so a caller that
 * wants a fresh list clears it first.
 */
#include "mailcore/template/inline_data.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "foundation/codecs/base64.h"
#include "core/xml/xml_element.h"

#include <cstring>

namespace {

// The position of the block's opening tag in text, or null.
const char* FindInlineDataOpening(const char* text)
{
    static constexpr char kTag[] = "<data";
    for (const char* at = std::strstr(text, kTag); at; at = std::strstr(at + 1, kTag)) {
        const char* p = at + sizeof(kTag) - 1;
        if (*p != ' ')
            continue;
        while (*p == ' ')
            ++p;
        if (std::strncmp(p, "id=", 3) != 0)
            continue;
        p += 3;
        char quote = *p;
        if (quote != '"' && quote != '\'')
            continue;
        size_t idLength = std::strlen(kInlineDataId);
        // The quote after the id must be the one before it, so a longer id that merely starts with
        // the value is passed over and the search goes on.
        if (std::strncmp(p + 1, kInlineDataId, idLength) == 0 && p[1 + idLength] == quote)
            return at;
    }
    return nullptr;
}

}  // namespace

int ReadInlineData(CStr& text, CTemplateItemList& items, bool decode)
{
    if (!text.data || text.length == 0)
        return 0;
    const char* opening = FindInlineDataOpening(text.data);
    if (!opening)
        return 0;
    int32_t position = static_cast<int32_t>(opening - text.data);
    CXMLDocument block;
    // Parsing comes before the cut, because opening points into text and the terminator written
    // below overwrites the block's '<'.
    block.Parse(text.length - position, opening, nullptr);
    text.length = position;
    text.data[position] = 0;
    if (!block.root)
        return 1;
    for (CXMLElement* item = block.root->FindChild("item"); item; item = item->Next("item")) {
        const char* cid = item->GetAttribute("cid");
        if (!cid || !*cid)
            continue;
        const char* attribute = item->GetAttribute("data");
        const char* text = attribute ? attribute : (item->data ? item->data : "");
        auto data = std::make_unique<CStr>();
        if (decode)
            Base64Decode(text, *data);
        else
            data->AppendSz(text);
        items.push_back(std::make_unique<CTemplateInlineItem>(cid, std::move(data)));
    }
    return 1;
}
