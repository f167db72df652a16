// The display texts a message's checks read: its HTML text and its plain
// text, as the feature extractor and the link collection take them.
#pragma once

#include <cstdint>

class CEmail;
class CHTMLText;

// Writes email's HTML display text into html and, for a multipart message
// or when the HTML text is empty, its plain display text into plain (the
// writers descend into the parts); each text is trimmed of blanks. nesting
// gets the count the writers report (of the HTML writer, and of the plain
// one too for a single-part message). True for a multipart message.
bool GetMessageTexts(CEmail& email, CHTMLText& html, CHTMLText& plain, int32_t& nesting);
