// A message's text as a page shows it: its HTML made safe, or its plain
// text escaped, wrapped and linked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CEmail;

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
