/*
 * Keeps a fixed vocabulary of HTML in a single set that is built on the first request and shared
 * by const reference afterwards. Tags, attributes, style words, URL schemes and file words all go
 * into the same set, so a hit tells that a word is known but not which kind it is.
 */
#include "spam/known_html_words.h"

#include "foundation/text/word_set.h"

namespace {

// Entries have neither an angle bracket nor a leading slash, so the lookup needs the bare name:
// "TABLE" for a table tag, "!--" for a comment. Some words stand in two cases for two uses, such
// as "CENTER", "LINK" and "DIR" as tags beside "center", "link" and "dir" as attribute or style
// words; keep both when editing.
constexpr const char* kKnownHTMLWords[] = {
    // Tags, as mail programs write them.
    "A", "ABBR", "ABBREV", "ACRONYM", "ADDRESS", "AREA", "ARTICLE", "ASIDE", "B", "BASE",
    "BASEFONT", "BDO", "BIG", "BLOCKQUOTE", "BODY", "BR", "BUTTON", "CAPTION", "CENTER",
    "CITE", "CODE", "COL", "COLGROUP", "DD", "DEL", "DFN", "DIR", "DIV", "DL", "DT", "EM",
    "EMBED", "FIELDSET", "FONT", "FOOTER", "FORM", "FRAME", "FRAMESET", "H1", "H2", "H3", "H4",
    "H5", "H6", "HEAD", "HEADER", "HR", "HTML", "I", "IFRAME", "IMG", "INPUT", "INS", "KBD",
    "LABEL", "LEGEND", "LI", "LINK", "MAP", "MARQUEE", "MENU", "META", "NAV", "NOBR",
    "NOFRAMES", "NOSCRIPT", "OBJECT", "OL", "OPTGROUP", "OPTION", "P", "PARAM", "PRE", "Q",
    "S", "SAMP", "SCRIPT", "SECTION", "SELECT", "SMALL", "SPAN", "STRIKE", "STRONG", "STYLE",
    "SUB", "SUP", "TABLE", "TBODY", "TD", "TEXTAREA", "TFOOT", "TH", "THEAD", "TITLE", "TR",
    "TT", "U", "UL", "VAR", "WBR", "XML", "o:p", "v:shape", "v:imagedata", "w:WordDocument",
    "!DOCTYPE", "![if", "![endif]", "!--",
    // Attributes.
    "align", "alink", "alt", "background", "bgcolor", "border", "bordercolor", "cellpadding",
    "cellspacing", "charset", "class", "clear", "color", "cols", "colspan", "content", "coords",
    "dir", "face", "frameborder", "height", "href", "hspace", "http-equiv", "id", "lang",
    "leftmargin", "link", "marginheight", "marginwidth", "name", "nowrap", "onclick", "onload",
    "rel", "rows", "rowspan", "scrolling", "shape", "size", "src", "style", "target",
    "text", "title", "topmargin", "type", "valign", "value", "vlink", "vspace", "width",
    // Style words and fonts.
    "arial", "bold", "center", "courier", "font-family", "font-size", "font-weight",
    "georgia", "helvetica", "italic", "left", "margin", "none", "normal", "padding", "right",
    "sans-serif", "serif", "tahoma", "times", "underline", "verdana", "white",
    // Schemes, scripts and file words.
    "cid", "ftp", "gif", "htm", "http", "https", "javascript", "jpeg", "jpg", "mailto", "php",
    "png", "asp", "aspx", "cgi", "css", "js", "vbscript",
    // This system's own.
    "TARNWICK", "twkml", "twml",
};

// Buckets of the set.
constexpr uint32_t kKnownHTMLBuckets = 256;

} // namespace

const CWordSet& KnownHTMLWords()
{
    // Initialisation of a local static runs once even if several threads make the first call
    // together; the later ones wait for the filled set.
    static const CWordSet words(kKnownHTMLBuckets, kKnownHTMLWords);
    return words;
}
