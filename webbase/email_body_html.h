// A message's text as a page shows it: its HTML made safe, or its plain
// text escaped, wrapped and linked.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CEmail;

// The header lines of a message's text answered for a frame of its own
// (an iframe with "sandbox"): nothing runs, nothing loads but the page's
// own and inline images, no form is sent, and it is sandboxed even when
// opened by itself.
inline constexpr const char* kEmailBodyPolicy =
    "Content-Security-Policy: default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; "
    "form-action 'none'; base-uri 'none'; sandbox\r\n";

// The text a page shows of email: the HTML part when html is set (made safe
// against scripts, event handlers and remote content, and cut to what its
// body holds), else the text part with lines longer than lineWidth (0: any)
// wrapped at blanks, tabs or line ends, escaped for HTML, web links opening
// in "wndExternal" and line ends as "<BR>"; at most limit characters (0: no
// limit) before the cut to the body. UTF-8.
std::string EmailBodyHTML(CEmail& email, bool html, int32_t lineWidth, size_t limit);
// The text part of email as UTF-8 plain text (an HTML-only message's HTML
// turned into text), as a reply quotes it or a list previews it.
std::string EmailPlainText(CEmail& email);
// Writes the whole answer (header and body) of a frame showing html (a
// message's text as EmailBodyHTML made it) to out: 200, an HTML document
// in UTF-8 under kEmailBodyPolicy, kept by no cache; with close, the
// connection closes after it.
void WriteEmailBodyAnswer(const std::string& html, bool close, CStr& out);
