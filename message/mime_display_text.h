// The display text of a message: the one text part that shows it, found
// by the caller's preferences (MimeDisplayFlag) and decoded into a page,
// with the inline images of related parts when asked for.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CHTMLText;
class CMimePart;

class CMimeDisplayText {
public:
    // Writes into html; counter (when given) counts the nested
    // alternatives descended into; charset (when given) gets the charset of
    // the part written.
    CMimeDisplayText(CHTMLText& html, int flags, int32_t* counter, CStr* charset);

    // The text of the part that shows top: kMimeOk when a part was
    // written, else kMimeNoDisplayText; with kDisplayInlineImages the
    // inline images are added and the result is kMimeOk. The search gives
    // up below 6 levels or once the page holds 10 MB.
    int WriteFrom(CMimePart& top);

private:
    int Find(CMimePart& part, int32_t depth);
    // The decoded text of part into the page, as HTML or plain text by
    // asHTML and the flags.
    int WritePart(CMimePart& part, bool asHTML);
    // The images with a Content-ID below part, as inline data of the page.
    void AddInlineImages(CMimePart& part);

    CHTMLText& html_;
    const int flags_;
    int32_t* counter_;
    CStr* charset_;
};
