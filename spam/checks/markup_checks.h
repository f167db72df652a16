// The spam blocker's checks of the mark-up of a message text: ActiveX
// objects, HTML no mail program writes, money amounts, comments hidden
// inside words, image maps, pop-up windows, inline frames and ASCII art.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CSpamContext;

// The expression of the money amounts the second way finds (CRegExp's
// dialect; the byte 0xA3 is the pound sign), and of a comment hidden inside
// a word.
extern const char* const kMoneyExpression;
extern const char* const kHiddenCommentExpression;

// For a text holding "<html": records "xtwgxactivex" when the first <object
// tag has a data attribute, a codebase that does not name Shockwave, or the
// type "application/x-oleobject".
void CheckActiveX(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// For a text holding "<html": every tag name up to a "<?xml" (comments,
// names ending at '@' or ':' passed over) that KnownHTMLWords lacks is bad.
// More than one bad name records "xtwgxbadhtml" and counts that word once
// per bad name; a missing <head or </head adds "xtwgxbadhtmlHEAD", a
// missing <body or </body "xtwgxbadhtmlBODY", and more than 20 tags whose
// name begins "span", over 2 % of the text's length, "xtwgxbadhtmlSPANS".
void CheckBadHTML(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// Records "xtwgxmillion" with the reason "the expression '...' was found"
// (the amount's first 128 bytes) for a money amount: the first "million"
// with the money marker or tens word before its number, else the first
// match of kMoneyExpression.
void CheckMoneyExpression(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// Records "xtwgxcomment" with the first 128 bytes of the first match of
// kHiddenCommentExpression as data.
void CheckSuspiciousComment(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// Records "xtwgximagemap" once for each "<map" tag while the action applies.
void CheckImageMaps(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// For HTML: records "xtwgxpopup" for the first "window.open(" (else the
// first "window.createPopup(") unless "onclick=" stands within the 64 bytes
// before it.
void CheckPopup(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// For HTML: records "xtwgxiframe" when the text holds "<iframe ".
void CheckIFrame(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context);

// Records "xtwgxasciiart" for a text over 80 bytes with at least 4 line
// feeds whose <pre> block (for a plain text without one, the whole text)
// is columns: words on average under 6 bytes long (none over 35) with gaps
// of over 3.5 blanks (a tab counting 4) on average, none of 110 or more.
// An HTML text without <pre> is passed over.
void CheckASCIIArt(SpamHitRecord& hit, int32_t action, const char* text, bool html, CSpamContext& context);
