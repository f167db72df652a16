// The display texts a message's checks read: its HTML text and its plain
// text, as the feature extractor and the link collection take them.
#pragma once

#include <cstdint>

class CEmail;
class CHTMLText;
class CStr;

// A multipart message's first HTML attachment adds its own display text
// only below this size.
inline constexpr int32_t kMessageTextPartLimit = 10485760;

// Writes email's HTML display text into html and, for a multipart message
// or when the HTML text is empty, its plain display text into plain (the
// writers descend into the parts); each text is trimmed of blanks. nesting
// gets the count the writers report (of the HTML writer, and of the plain
// one too for a single-part message). True for a multipart message.
bool GetMessageTexts(CEmail& email, CHTMLText& html, CHTMLText& plain, int32_t& nesting);
// The texts the content checks read: for a multipart message whose first
// attachment is HTML, html gets the message's HTML display text followed by
// that part's own (when it is smaller than kMessageTextPartLimit bytes) and
// plain stays empty; otherwise the texts of GetMessageTexts. True for a
// multipart message.
bool GetContentTexts(CEmail& email, CStr& html, CStr& plain, int32_t& nesting);
