// The writer of one XML text element, <name>text</name>, used by the
// envelope and the saved MIME part state.
#pragma once

#include "foundation/files/stream.h"

#include <cstdint>

enum : int {
    kXmlElementCountOnly = 1,  // write nothing, only answer the size
    kXmlElementEscape = 2,     // the text goes through the stream's XML escaping
};

// Writes <name>text</name> to stream (which may be null with
// kXmlElementCountOnly). An empty or null text writes nothing and answers 0;
// otherwise the answer is textLength + 2 * nameLength + 5, the element's
// size before escaping, also when only counting.
int32_t WriteXMLTextElement(CStream* stream, int32_t nameLength, const char* name,
                            int32_t textLength, const char* text, int flags);
// The same for a zero-terminated name and text.
int32_t WriteXMLTextElement(CStream* stream, const char* name, const char* text, int flags);
