// A message's text as a page shows it: its HTML made safe, or its plain
// text escaped, wrapped and linked.
#pragma once

#include "foundation/text/binstr.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CEmail;

// The sandbox of a frame that shows a message's text (the iframe's
// "sandbox" attribute, and the policy's sandbox below): nothing runs in it
// and no form is sent; it keeps the page's origin, so that its pictures
// (the message's own parts) are asked for with the reader's session, and
// a link the reader follows opens apart from it, out of the sandbox.
inline constexpr const char* kEmailBodySandbox = "allow-same-origin allow-popups allow-popups-to-escape-sandbox";

// The header lines of a message's text answered for a frame of its own:
// nothing runs, nothing loads but the page's own and inline images, no
// form is sent, and it is sandboxed even when opened by itself.
inline constexpr const char* kEmailBodyPolicy =
    "Content-Security-Policy: default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; "
    "form-action 'none'; base-uri 'none'; sandbox allow-same-origin allow-popups allow-popups-to-escape-sandbox\r\n";

// The line a framed message's text begins with when pictures were held back.
inline constexpr const char* kHeldPicturesNote = "Pictures this message loads from elsewhere are not shown.";

// The text a page shows of email: the HTML part when html is set (made safe
// against scripts, event handlers and remote content, and cut to what its
// body holds), else the text part with lines longer than lineWidth (0: any)
// wrapped at blanks, tabs or line ends, escaped for HTML, web links opening
// in "wndExternal" and line ends as "<BR>"; at most limit characters (0: no
// limit) before the cut to the body. UTF-8.
std::string EmailBodyHTML(CEmail& email, bool html, int32_t lineWidth, size_t limit);
// The text of email for a frame of its own (WriteEmailBodyAnswer), as
// EmailBodyHTML makes it but for the HTML's links and pictures: links stay
// live (the frame opens them apart from the page); every picture but the
// message's own parts ("cid:", for the caller to point at their addresses)
// and inline ones ("data:image/") is held back without being asked for,
// and the text then begins with a line saying so (kHeldPicturesNote).
std::string EmailFrameHTML(CEmail& email, bool html, int32_t lineWidth);
// The text part of email as UTF-8 plain text (an HTML-only message's HTML
// turned into text), as a reply quotes it or a list previews it.
std::string EmailPlainText(CEmail& email);
// Writes the whole answer (header and body) of a frame showing html (a
// message's text as EmailBodyHTML made it) to out: 200, an HTML document
// in UTF-8 under kEmailBodyPolicy, kept by no cache, whose links open in a
// new window and which hides the text of a neutralised script or title;
// with close, the connection closes after it.
void WriteEmailBodyAnswer(const std::string& html, bool close, CStr& out);
