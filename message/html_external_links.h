// Plain web addresses in a document turned into links that say where they
// go, for showing mail whose links a reader should notice.
#pragma once

class CHTMLText;

// Flags of MarkExternalLinks.
enum : int {
    kExternalLinkWarning = 2,  // the title says "WARNING EXTERNAL LINK" instead of the address
    kExternalLinkTarget = 4,   // the anchors open in the named target
};

// Wraps every address that begins "http://" and then every one that begins
// "https://" (without regard to case; the address runs to the first blank,
// CR, LF, TAB, '<' or '>') of the document's text in an anchor: " <a ",
// with kExternalLinkTarget and a target name 'target="' target '" ', then
// 'title="WARNING EXTERNAL LINK" href="' (with kExternalLinkWarning) or
// 'title="' address '" href="', the address, '">', the address and
// "</a> "; an https anchor has no blank before or after it. Addresses
// already inside markup are wrapped all the same. A double quote of an
// address is written as its entity, so that no address can end an attribute
// and add one of its own; the target is written with '"', '&', '<' and '>'
// as entities. The document is
// marked as HTML; an empty text is left alone. Returns 0.
int MarkExternalLinks(CHTMLText& document, int flags, const char* target);
