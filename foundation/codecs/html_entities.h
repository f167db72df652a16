// The character entity references of HTML, with the byte each stands for in
// 8-bit text.
#pragma once

#include <cstdint>

struct HtmlEntity {
    uint16_t code;             // its Unicode value (149-151: the windows-1252 codes)
    uint8_t replacement;       // the byte a numeric reference becomes; 0: the code itself
                               // when below 256, else none (a blank)
    const char* name;          // "eacute"
    const char* description;   // "latin small letter e with acute"
};

inline constexpr int32_t kHtmlEntityCount = 256;
// The 252 references of HTML 4.01, "apos", and "bull", "ndash", "mdash" again
// under their windows-1252 codes; sorted by code.
extern const HtmlEntity kHtmlEntities[kHtmlEntityCount];

// The entry whose name (case-sensitive) stands at text followed by ';',
// reading at most available bytes; null when none.
const HtmlEntity* EntityByName(const char* text, int32_t available);
// The entry for a code; null when none.
const HtmlEntity* EntityByCode(uint32_t code);
