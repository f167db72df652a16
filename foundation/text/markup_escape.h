// The forms that CBinStr::AppendEscaped writes text in.
#pragma once

enum EscapeMode : int {
    kEscapeXml = 1,            // XML text and attribute values, 8-bit input
    kDecodeXml = 2,            // XML references and UTF-8 back to 8-bit text
    kEscapeXmlFromUtf8 = 3,    // XML text from UTF-8 input
    kEscapeHtml = 4,           // HTML text
    kEscapeScriptString = 5,   // a script string literal inside HTML
    kCrLfLineBreaks = 6,       // every bare LF becomes CR LF
    kNarrowUtf8 = 7,           // UTF-8 below U+0100 back to 8-bit text; references kept
};
