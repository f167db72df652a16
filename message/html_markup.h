// Small tests and edits on HTML text: recognising it, its title, taking out
// blocks of markup, and the UTF-8 / Latin-1 conversions the HTML paths use.
#pragma once

#include "foundation/text/binstr.h"

// The flags LooksLikeHTML sets.
enum HtmlLooks : int {
    kLooksHtml = 1,        // an "<html" or "<body" was found
    kLooksNotEmpty = 4,
    kLooksHtmlTag = 8,     // "<html", without regard to case
    kLooksBodyTag = 16,    // "<body", without regard to case
};

// Adds HtmlLooks flags for text to *flags and returns its kLooksHtml bit.
int LooksLikeHTML(const CBinStr& text, int* flags);

// When charset is "utf-8" or "utf8" (without regard to case), turns each
// UTF-8 sequence of text into one byte: its code below 256, else '?'; a
// stray continuation byte or a sequence cut short by a byte that does not
// continue it is '?' too. True when it converted.
bool ConvertFromUTF8(CStr& text, const char* charset);
// When charset is ISO-8859-1 ("iso-8859-1" or "ISO88591" without regard to
// case, not followed by a further digit), writes every byte from 128 up as
// its two UTF-8 bytes. True when it converted (an empty text too).
bool ConvertLatin1ToUTF8(CStr& text, const char* charset);

// The text between the first "<title>" and the next "</title>" (without
// regard to case), trimmed of blanks, TAB, CR and LF, into out: 1; 0 (out
// untouched) when not enabled or there is no title.
int GetHTMLTitle(const CBinStr& text, int enabled, CStr& out);

// Take out spans of markup, matched without regard to case; each returns the
// number of spans.
int32_t RemoveStyleBlocks(CBinStr& text);  // "<style" to "</style>"
int32_t RemoveFrames(CBinStr& text);       // "<frame><noframes" to "</frame>"
int32_t RemoveInputTags(CBinStr& text);    // "<input" to ">"
int32_t RemoveComments(CBinStr& text);     // "<!--" to "-->"
int32_t RemoveScripts(CBinStr& text);      // "<script" to "</script>", overwritten with blanks
int32_t RemoveTags(CBinStr& text);         // every '<' to the next '>'; an unclosed '<' stays
