// HTML to plain text: the text a reader sees, with line ends for the block
// elements and entities turned into 8-bit (ISO-8859-1) bytes.
#pragma once

#include "foundation/text/binstr.h"

// Converts text in place from HTML to plain text and returns 0.
//
// Runs of blanks, TAB, CR and LF (and other control bytes) become one blank,
// none at the start of a line; inside pre they are kept, a line end written
// as CR LF. Text of script, style, head, map, object, applet, button and
// select elements is dropped. br, p, /p and /h1 to /h4 end a line; /tr,
// /table, /div and /ul end one when text was written since the last; li
// starts a line with a TAB and /td and /th write a TAB. Comments are skipped and
// /html ends the text. Entities: nbsp, lt, gt, amp, quot and apos in any
// case; a named entity of the HTML table its Latin-1 byte (a blank beyond);
// "&#N;" and "&#xH;" the table's look-alike byte, the byte itself from 32 to
// 254, else a blank; an unknown "&name;" a blank; any other '&' stays. A '<'
// that cannot start a tag stays as text.
int HTMLToText(CStr& text);
