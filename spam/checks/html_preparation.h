// The edits the spam blocker makes to a message's HTML between its checks:
// line breaks made plain, empty mark-up and hidden spans removed.
#pragma once

#include "foundation/text/binstr.h"

// Replaces every "&nbsp;" by a blank, "<BR>" by CR LF, "</TR>" by " \r\n"
// and "<p " by " <p " (each without regard to case).
void FlattenHTMLBreaks(CStr& text);

// Removes every "<b></b>" and "</n>" (without regard to case).
void RemoveEmptyMarkers(CStr& text);

// Removes each <span whose style says "display: none" or "float: right",
// with its content up to the next "</span", its '>' and the blanks after
// it. A span without its closing tag stays. True when one was removed.
bool RemoveHiddenSpans(CStr& text);
// The text made plain after the mark-up checks: tableText (when not empty)
// appended after CR LF, every tag removed, every "Received: from",
// "Message-ID: <" and "X-Message-Info: " removed (without regard to case),
// and white space normalised.
void MakePlainText(CStr& text, const CStr& tableText);
