// CXMLDocument: the expat parse and the handlers that build the tree.
#include "core/xml/xml_document.h"

#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/text/markup_escape.h"
#include "core/xml/xml_element.h"

#include <expat.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The secret salt of expat's hash tables, drawn once for the process;
// without one expat asks the kernel for a salt of its own for every parser
// (several parses a message). 0 when the kernel gave none: expat then
// draws its own.
unsigned long HashSalt()
{
    static const unsigned long salt = [] {
        unsigned long value = 0;
        ssize_t got;
        do
            got = getrandom(&value, sizeof value, 0);
        while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof value) ? value : 0UL;
    }();
    return salt;
}

CXMLDocument* Document(void* userData)
{
    return static_cast<CXMLDocument*>(userData);
}

void XMLCALL OnStartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    Document(userData)->StartElement(name, attributes);
}

void XMLCALL OnEndElement(void* userData, const XML_Char*)
{
    Document(userData)->EndElement();
}

void XMLCALL OnCharacterData(void* userData, const XML_Char* text, int length)
{
    Document(userData)->CharacterData(text, length);
}

void XMLCALL OnCdataStart(void* userData)
{
    Document(userData)->StartCdata();
}

void XMLCALL OnCdataEnd(void* userData)
{
    Document(userData)->EndCdata();
}

void XMLCALL ReleaseCodeTables(void* data)
{
    delete static_cast<CCodeTables*>(data);
}

// An encoding expat does not know: a listed single-byte charset gives expat
// its byte map; anything else fails with expat's unknown-encoding error.
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    const int32_t index = GetCharsetIndex(name);
    if (index < 0)
        return XML_STATUS_ERROR;
    CCodeTables* tables = new CCodeTables("./codetables", index);
    if (!tables->GetExpatMap(info->map)) {
        delete tables;
        return XML_STATUS_ERROR;
    }
    info->data = tables;
    info->convert = nullptr;
    info->release = ReleaseCodeTables;
    return XML_STATUS_OK;
}

const char* EncodingName(int selector)
{
    switch (selector) {
    case kXMLEncodingUtf8: return "UTF-8";
    case kXMLEncodingUtf16: return "UTF-16";
    case kXMLEncodingLatin1: return "ISO-8859-1";
    default: return nullptr;
    }
}

// "error '<message>' at line <n>, byte index <i> [<byte> 0x<signed value>] in
// [<up to 32 bytes from 16 before the index>]".
void FormatParseError(CStr& error, const char* message, XML_Size line, XML_Index index,
                      int32_t length, const char* text)
{
    if (index < 0)
        index = 0;
    const signed char byte = index < length ? static_cast<signed char>(text[index]) : 0;
    const int32_t from = index < 16 ? 0 : static_cast<int32_t>(index - 16 < length ? index - 16 : length);
    const int32_t count = length - from < 32 ? length - from : 32;
    char excerpt[33];
    std::memcpy(excerpt, text + from, count);
    excerpt[count] = 0;
    char buffer[2048];
    // A NUL would end the message early; past the end of the input the byte
    // is shown as a blank.
    std::snprintf(buffer, sizeof buffer, "error '%s' at line %lu, byte index %ld [%c 0x%d] in [%s]",
                  message, static_cast<unsigned long>(line), static_cast<long>(index),
                  byte ? byte : ' ', byte, excerpt);
    error.Set(static_cast<int32_t>(std::strlen(buffer)), buffer);
}

}  // namespace

CXMLDocument::CXMLDocument(int mode, int cdataMarks) : textMode(mode), markCdata(cdataMarks)
{
}

CXMLDocument::~CXMLDocument()
{
    DeleteTree();
}

void CXMLDocument::DeleteTree()
{
    while (root) {
        CXMLElement* doomed = root;
        root = doomed->next;
        doomed->next = nullptr;
        delete doomed;
    }
    current = nullptr;
}

int32_t CXMLDocument::Parse(int32_t length, const char* text, CStr* error)
{
    if (!text || length <= 0)
        return kXMLNoText;
    XML_Parser xml = XML_ParserCreate(EncodingName(encoding));
    if (!xml) {
        if (error)
            error->Set(13, "out of memory");
        return kXMLParseError;
    }
    if (HashSalt() != 0)
        XML_SetHashSalt(xml, HashSalt());
    XML_SetUserData(xml, this);
    XML_SetElementHandler(xml, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(xml, OnCharacterData);
    XML_SetCdataSectionHandler(xml, OnCdataStart, OnCdataEnd);
    XML_SetUnknownEncodingHandler(xml, OnUnknownEncoding, nullptr);

    DeleteTree();
    insideCdata = 0;
    depth = 0;
    tooDeep = false;
    endsToSkip.clear();
    pendingText.Set(0, nullptr);
    parser = xml;

    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    int32_t result = kXMLParsed;
    const int status = XML_Parse(xml, text, length, 1);
    FlushText();
    if (status != XML_STATUS_OK) {
        if (error) {
            const char* message = tooDeep ? "elements nested too deeply"
                                          : XML_ErrorString(XML_GetErrorCode(xml));
            FormatParseError(*error, message ? message : "unknown error",
                             XML_GetCurrentLineNumber(xml), XML_GetCurrentByteIndex(xml), length,
                             text);
        }
        result = kXMLParseError;
    }
    parser = nullptr;
    XML_ParserFree(xml);
    return result;
}

void CXMLDocument::AddElement(CXMLElement* element)
{
    if (current) {
        current->AddChild(element);
    } else if (!root) {
        root = element;
    } else {
        CXMLElement* last = root;
        while (last->next)
            last = last->next;
        last->next = element;
    }
    current = element;
}

void CXMLDocument::AddAttributes(CXMLElement* element, const char** attributes) const
{
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
        const char* value = attributes[i + 1];
        if (!*value) {
            if (keepEmptyAttributes)
                element->AddAttribute(attributes[i], "");
            continue;
        }
        if (textMode == 1) {
            element->SetAttribute(attributes[i], value);
        } else {
            CStr decoded;
            decoded.AppendEscaped(static_cast<int32_t>(std::strlen(value)), value, kNarrowUtf8);
            element->SetAttribute(attributes[i], decoded.data);
        }
    }
}

// Text is narrowed once a whole run has arrived: expat hands the result of a
// reference over as a separate piece. Expat has decoded every reference
// outside CDATA, so "&amp;lt;" reads as the four characters "&lt;", never as
// "<". Inside CDATA expat decodes nothing, and the writer escapes the text of
// a CDATA section as well, so there the references are decoded here, once.
void CXMLDocument::FlushText()
{
    if (pendingText.length > 0 && current)
        current->AppendEscaped(pendingText.length, pendingText.data,
                               insideCdata ? kDecodeXml : kNarrowUtf8);
    pendingText.Set(0, nullptr);
}

void CXMLDocument::StartCdata()
{
    FlushText();
    insideCdata = 1;
    if (markCdata && current)
        current->cdata = 1;
}

void CXMLDocument::EndCdata()
{
    FlushText();
    insideCdata = 0;
}

void CXMLDocument::StartElement(const char* name, const char** attributes)
{
    FlushText();
    if (++depth > kXMLMaxDepth) {
        tooDeep = true;
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
        return;
    }
    if (std::strcmp(name, "xmlinclude") == 0) {
        StartInclude(attributes);
        return;
    }
    CXMLElement* element = new CXMLElement(name, textMode, 0);
    AddElement(element);
    AddAttributes(element, attributes);
}

void CXMLDocument::EndElement()
{
    FlushText();
    if (!endsToSkip.empty() && endsToSkip.back() == depth)
        endsToSkip.pop_back();
    else if (current)
        current = current->parent;
    --depth;
}

void CXMLDocument::CharacterData(const char* text, int length)
{
    if (length <= 0 || !current)
        return;
    if (textMode == 1)
        current->AppendRaw(length, text);
    else
        pendingText.AppendRaw(length, text);
}
