// Text written into HTML with its special characters as entities, leaving
// entities the text already holds alone.
#pragma once

#include "foundation/text/binstr.h"

// The modes of AppendHTMLEscaped.
enum HtmlEscapeMode : int {
    kHtmlEscapeLatin1 = 1,   // bytes from 160 up with a named entity become it
    kHtmlEscapeAscii = 2,    // bytes from 160 up stay as they are
};

// Appends length bytes of data to out: a blank as "&nbsp;" when
// blanksAsNbsp is set, '"' as "&quot;", '<' as "&lt;", '>' as "&gt;". An '&'
// that starts "#", "nbsp;", "gt;", "lt;", "apos;" or "quot;" (without regard
// to case) stays; "&amp;" before "#", "gt;", "lt;", "quot;", "amp;" or "apos;"
// loses its "amp;"; any other '&' becomes "&amp;". With a mode other than
// kHtmlEscapeAscii a byte from 160 up that has a named entity becomes it.
void AppendHTMLEscaped(CBinStr& out, int mode, int32_t length, const char* data, bool blanksAsNbsp);
