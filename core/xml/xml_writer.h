// Building XML replies piece by piece. Every writer appends to any CStr;
// lengths are byte counts, and a negative length means the text is
// zero-terminated.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// The reply buffer of the administration protocol and the component commands.
class CXMLText : public CStr {
public:
    CXMLText() = default;
    explicit CXMLText(int32_t capacity) : CStr(capacity) {}
    ~CXMLText() override = default;
};

// <?xml version="1.0" encoding="<encoding>" ?> and CR LF.
void XMLWriteHeader(CStr& out, int32_t length, const char* encoding);
// ' xmlns:<prefix>="<uri>"', or ' xmlns="<uri>"' without a prefix; the URI
// is written unchanged.
void XMLWriteNamespace(CStr& out, int32_t prefixLength, const char* prefix, int32_t uriLength,
                       const char* uri);
// "<" prefix name, and ">" unless leaveOpen (for attributes to follow).
void XMLWriteOpenTag(CStr& out, const char* prefix, int32_t nameLength, const char* name,
                     int leaveOpen);
// "</" prefix name ">", the end of what XMLWriteOpenTag began.
void XMLWriteCloseTag(CStr& out, const char* prefix, int32_t nameLength, const char* name);
// ' name="value"' with the value through XMLAppendAttributeValue.
void XMLWriteAttribute(CStr& out, int32_t nameLength, const char* name, int32_t valueLength,
                       const char* value);
// "<name>escaped text</name>" CR LF, or "<name/>" (no line break) without a
// text; nothing without a name.
void XMLWriteElement(CStr& out, int32_t nameLength, const char* name, int32_t textLength,
                     const char* text);
// The text escaped for XML from UTF-8 input; an existing reference is escaped again.
void XMLAppendEscaped(CStr& out, int32_t length, const char* text);
// As XMLAppendEscaped, but each double quote becomes an apostrophe.
void XMLAppendAttributeValue(CStr& out, int32_t length, const char* value);
