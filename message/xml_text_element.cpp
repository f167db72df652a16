// The XML text element writer.
#include "message/xml_text_element.h"

#include "foundation/text/markup_escape.h"

#include <cstring>

// The counting, the early outs and the writing all sit in the overload that takes lengths; the
// other measures its strings, a null one as 0, and hands over. The size is fixed before anything
// is written.
int32_t WriteXMLTextElement(CStream* stream, int32_t nameLength, const char* name,
                            int32_t textLength, const char* text, int flags)
{
    if (!text || textLength <= 0)
        return 0;
    // The 5 counts the brackets and the slash of both tags: name "to" with text "abc" gives 3 + 2
    // * 2 + 5 = 12.
    const int32_t size = textLength + 2 * nameLength + 5;
    if ((flags & kXmlElementCountOnly) || !stream)
        return size;
    stream->Write(1, "<");
    stream->Write(nameLength, name);
    stream->Write(1, ">");
    if (flags & kXmlElementEscape)
        stream->WriteEscaped(textLength, text, kEscapeXml);
    else
        stream->Write(textLength, text);
    stream->Write(2, "</");
    stream->Write(nameLength, name);
    stream->Write(1, ">");
    return size;
}

int32_t WriteXMLTextElement(CStream* stream, const char* name, const char* text, int flags)
{
    const int32_t nameLength = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    const int32_t textLength = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    return WriteXMLTextElement(stream, nameLength, name, textLength, text, flags);
}
