// Colour values of the drawing code, the graphs and calendar entries.
//
// A CColour holds its value in Windows order: red in bits 0-7, green in bits
// 8-15, blue in bits 16-23. Text forms ("#RRGGBB", colour names) and the gd
// library use 0xRRGGBB, so values are exchanged at those boundaries.
#pragma once

#include <cstdint>

class CSZBuf;

class CColour {
public:
    int set = 0;         // 0: no colour, and value is 0
    uint32_t value = 0;  // Windows order

    CColour() = default;
    explicit CColour(uint32_t windowsValue) : set(1), value(windowsValue) {}
    CColour(const CColour& other) = default;
    CColour& operator=(const CColour&) = delete;
    virtual ~CColour() = default;

    void Assign(const CColour& other);

    // "#RRGGBB" (any number of leading '#', up to 8 hexadecimal digits) or a
    // decimal number 0xRRGGBB of at least 5 characters; a null or empty text
    // clears the colour; other short texts leave it unchanged.
    void Parse(const char* text);
    // Appends "#" and 0xRRGGBB in upper-case hexadecimal without leading
    // zeros (black is "#" alone); Parse reads it back.
    void Format(CSZBuf& output) const;
    // Adds delta to the HSV value, clamped to 0-255; true when the colour
    // changed.
    bool AddBrightness(int delta);

    // The value as 0xRRGGBB, as gd and the text forms take it.
    uint32_t Rgb() const { return SwapRedBlue(value); }

    // Exchanges bits 0-7 and 16-23; other bits stay.
    static uint32_t SwapRedBlue(uint32_t colour)
    {
        return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
    }
};

// A colour of HTML text as 0xRRGGBB: "#" and hexadecimal, hexadecimal
// starting with a digit, a colour name (exact, case-sensitive), or else
// whatever hexadecimal digits the text begins with (0 for none, and for null).
uint32_t LookupColourName(const char* text);
