/*
 * Builds XML text by appending fragments to the caller's string, which keeps no record of open
 * elements, so the caller must write tags in nesting order. Names, prefixes, the encoding and
 * namespace URIs are copied as they are, and only element text and attribute values pass through
 * XMLAppendEscaped. An open tag left open takes its attributes next, and the caller then appends
 * the ">" itself.
 */
#include "core/xml/xml_writer.h"

#include "foundation/text/markup_escape.h"

#include <cstring>

namespace {

int32_t Length(int32_t length, const char* text)
{
    // The null test comes first, so a null text counts as empty even with a positive length.
    if (!text)
        return 0;
    return length < 0 ? static_cast<int32_t>(std::strlen(text)) : length;
}

void AppendBytes(CStr& out, int32_t length, const char* text)
{
    length = Length(length, text);
    if (length > 0)
        out.AppendRaw(length, text);
}

}  // namespace

void XMLWriteHeader(CStr& out, int32_t length, const char* encoding)
{
    out.AppendSz("<?xml version=\"1.0\" encoding=\"");
    AppendBytes(out, length, encoding);
    out.AppendSz("\" ?>\r\n");
}

void XMLWriteNamespace(CStr& out, int32_t prefixLength, const char* prefix, int32_t uriLength,
                       const char* uri)
{
    out.AppendSz(" xmlns");
    if (Length(prefixLength, prefix) > 0) {
        out.AppendChar(':');
        AppendBytes(out, prefixLength, prefix);
    }
    out.AppendRaw(2, "=\"");
    AppendBytes(out, uriLength, uri);
    out.AppendChar('"');
}

void XMLWriteOpenTag(CStr& out, const char* prefix, int32_t nameLength, const char* name,
                     int leaveOpen)
{
    out.AppendChar('<');
    out.AppendSz(prefix);
    AppendBytes(out, nameLength, name);
    if (!leaveOpen)
        out.AppendChar('>');
}

void XMLWriteCloseTag(CStr& out, const char* prefix, int32_t nameLength, const char* name)
{
    out.AppendRaw(2, "</");
    out.AppendSz(prefix);
    AppendBytes(out, nameLength, name);
    out.AppendChar('>');
}

void XMLWriteAttribute(CStr& out, int32_t nameLength, const char* name, int32_t valueLength,
                       const char* value)
{
    out.AppendChar(' ');
    AppendBytes(out, nameLength, name);
    out.AppendRaw(2, "=\"");
    // A null value still produces the attribute, as name="".
    if (value)
        XMLAppendAttributeValue(out, valueLength, value);
    out.AppendChar('"');
}

void XMLWriteElement(CStr& out, int32_t nameLength, const char* name, int32_t textLength,
                     const char* text)
{
    // Both lengths are resolved before use: an empty name returns with nothing written, and the
    // closing tag reuses the same byte count.
    nameLength = Length(nameLength, name);
    if (nameLength <= 0)
        return;
    textLength = Length(textLength, text);
    out.AppendChar('<');
    out.AppendRaw(nameLength, name);
    if (textLength <= 0) {
        out.AppendRaw(2, "/>");
        return;
    }
    out.AppendChar('>');
    XMLAppendEscaped(out, textLength, text);
    out.AppendRaw(2, "</");
    out.AppendRaw(nameLength, name);
    out.AppendRaw(3, ">\r\n");
}

void XMLAppendEscaped(CStr& out, int32_t length, const char* text)
{
    out.AppendEscaped(Length(length, text), text, kEscapeXmlFromUtf8);
}

void XMLAppendAttributeValue(CStr& out, int32_t length, const char* value)
{
    // A negative length has to become a real count here, because the loop and the run lengths
    // below depend on it.
    length = Length(length, value);
    int32_t runStart = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (value[i] != '"')
            continue;
        XMLAppendEscaped(out, i - runStart, value + runStart);
        out.AppendChar('\'');
        runStart = i + 1;
    }
    // The rest after the last quote. For say "hi" the runs are "say " and "hi", each followed by
    // an apostrophe, and this last run is empty.
    XMLAppendEscaped(out, length - runStart, value + runStart);
}
