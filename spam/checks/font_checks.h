// The spam blocker's checks of how a message's HTML shows its text: tiny
// font sizes, text coloured like its background, and the colour words the
// pattern matcher learns from.
#pragma once

#include "foundation/text/binstr.h"
#include "spam/spam_hit_record.h"

#include <cstdint>

class CSpamContext;

// Each "font-size" below 5 (a value without a number counts as 0; "-adjust"
// passed over) records "xtwgxfonts" with "a suspicious font size was found"
// and blanks the text from the value through the next "</font>" (its sixth
// byte becomes '>'); when there was one the check ends. Else a body
// background other than white adds its "bgc" colour word, and each <font
// tag with a color attribute: a bright colour records "xtwgxcoloredfonts"
// with the weight action, a colour other than black adds its "fc" word, and
// a colour close to the tag's background (the last bgcolor before it, else
// the body's) blanks the font run through its "</font>" and records
// "xtwgxfonts" with "a suspicious font colouring was found".
void CheckFonts(SpamHitRecord& hit, int32_t action, CStr& text, CSpamContext& context);

// Whether two HTML colours (names or #rrggbb) are equal texts or lie less
// than 40 apart in RGB distance.
bool ColoursClose(const char* a, const char* b);

// Counts prefix + the colour value once in the message word table, the
// value stripped of "&quot;", "&#35;", '#', "&#10;" and "&#13;", cut at
// '&' or ';' and trimmed of '#', ':', blanks, quotes and '&'.
void AddColourToken(const char* prefix, const char* value, CSpamContext& context);
