// The lines of a calendar component, cut in place: folded lines are joined,
// and a QUOTED-PRINTABLE line goes on across its soft line breaks.
#pragma once

#include "foundation/text/text_buffer.h"

class CICalLineBuffer : public CTextBuffer {
public:
    CICalLineBuffer() : CTextBuffer(32) {}

    // The arguments are ignored: calendar lines always end at CR or LF runs
    // and continue with a blank or tab.
    void Split(const char* nameSeparator, const char* separatorSet, const char* continuation) override;
    // Cuts the text into its logical lines.
    void SplitLines();
};
