// A MIME entity over raw message bytes held in memory, for tests of the
// message model.
#pragma once

#include "foundation/files/mem_stream.h"
#include "message/mime_message.h"

#include <string>

// A returned text for comparing, "<null>" for none.
inline std::string TextOf(const char* text)
{
    return text ? text : "<null>";
}

class ParsedEntity {
public:
    // The entity covers count bytes from start (-1: to the end) of text.
    explicit ParsedEntity(const std::string& text, int32_t start = 0, int32_t count = -1)
    {
        stream.buffer.Set(static_cast<int32_t>(text.size()), text.data());
        entity.SetSource(&stream, start, count < 0 ? static_cast<int32_t>(text.size()) - start : count);
    }

    // The bytes from the body position to the end of the segment; "<none>"
    // when there is no body.
    std::string Body()
    {
        entity.ParseHeaderBlock();
        if (entity.bodyPosition < 0)
            return "<none>";
        int32_t end = entity.rawSegment->position + entity.rawSegment->length;
        if (entity.bodyPosition > end)
            return "<past end>";
        return std::string(stream.buffer.data + entity.bodyPosition, end - entity.bodyPosition);
    }
    // The header lines, each followed by "|".
    std::string Lines()
    {
        entity.ParseHeaderBlock();
        std::string joined;
        for (int32_t i = 0; entity.headerBlock.lines && i < entity.headerBlock.lines->count; ++i)
            if (entity.headerBlock.lines->items[i])
                joined += std::string(entity.headerBlock.lines->items[i]) + "|";
        return joined;
    }

    CMemStream stream;
    CMimeMessage entity;
};
