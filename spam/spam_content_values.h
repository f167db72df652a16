// What the content tests of the per-message spam check learn about a
// message's text and hand on to its attachment tests.
#pragma once

#include <cstdint>

struct SpamContentValues {
    bool html = false;        // the message is HTML, has parts, or its text looks like HTML
    bool hasContent = false;  // text is left once the content is stripped
    int32_t imageCount = 0;   // images of the text and of the attachments
    int64_t imageArea = 0;    // their area in pixels
    int32_t urlCount = 0;     // links of the text that show images
    int32_t contentLength = 0;  // bytes of the stripped content
    bool pdf = false;         // attachment kinds met by the attachment tests
    bool zip = false;
    bool png = false;
    bool gif = false;
    bool jpg = false;
    bool rtf = false;
};
