// Plain text to a simple HTML page.
#pragma once

#include "foundation/text/binstr.h"

// Converts text in place into "<html>\r\n<body>\r\n" ... "\r\n</body>\r\n</html>\r\n"
// and returns 0; an empty text stays empty. A line end (CR LF, LF or CR)
// becomes "<br/>\r\n"; two in a row close an open paragraph and open one
// ("<p>"). TAB becomes four "&nbsp;"; '&', '<' and '>' their entities.
// An address starting, in small letters, "file://", "http://", "https://"
// or "mailto://" (the rest in any case) becomes a link, its text running to
// a blank, line end, quote, bracket, brace or angle bracket.
int TextToHTML(CStr& text);
