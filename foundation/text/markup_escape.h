// Text into XML, HTML and script-string forms, and XML references back into
// text.
#pragma once

#include <cstdint>
#include <string_view>

class CBinStr;

// The forms that AppendEscaped writes text in.
enum EscapeMode : int {
    kEscapeXml = 1,            // XML text and attribute values, 8-bit input
    kDecodeXml = 2,            // XML references and UTF-8 back to 8-bit text
    kEscapeXmlFromUtf8 = 3,    // XML text from UTF-8 input
    kEscapeHtml = 4,           // HTML text
    kEscapeScriptString = 5,   // a script string literal inside a quoted HTML attribute (an event handler)
    kCrLfLineBreaks = 6,       // every bare LF becomes CR LF
    kNarrowUtf8 = 7,           // UTF-8 below U+0100 back to 8-bit text; references kept
    kEscapeHtmlAttribute = 8,  // HTML text or a quoted attribute value: & < > " ' as references, other bytes kept
};

// Appends length bytes of data to out in the form of mode (an EscapeMode);
// returns out's new length.
int32_t AppendEscaped(CBinStr& out, int32_t length, const char* data, int mode);

// AppendEscaped of a whole text.
inline int32_t AppendEscaped(CBinStr& out, std::string_view text, int mode)
{
    return AppendEscaped(out, static_cast<int32_t>(text.size()), text.data(), mode);
}
