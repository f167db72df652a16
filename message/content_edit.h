// A text inserted into a MIME part's content, or replacing bytes of it, at an
// offset; held on the part until the message is written.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CContentEdit {
public:
    CStr text;
    int32_t offset = 0;  // from the start of the content
    int32_t count = 0;   // content bytes the text replaces; 0 inserts

    // Copies text (length -1: up to the NUL). In the text every
    // "\r\n.\r\n" becomes "\r\n. \r\n" (no line of a lone full stop, which
    // would end an SMTP transfer) and lines longer than 1000 characters are
    // wrapped after their last blank, CR, LF or TAB before the limit.
    CContentEdit(const char* text, int32_t length, int32_t offset, int32_t count);
    // The same, taking over the buffer of text (left empty).
    CContentEdit(CStr& text, int32_t offset, int32_t count);
    virtual ~CContentEdit() = default;

private:
    void Prepare();
};
