// Colour values: text forms and brightness through HSV bytes.
#include "foundation/images/colour.h"

#include "foundation/text/binstr.h"
#include "foundation/text/sz_buf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct HsvBytes {
    int h = 0;
    int s = 0;
    int v = 0;
};

// Integer HSV with every component a byte; hue 0-255 covers the circle.
HsvBytes RgbToHsv(int r, int g, int b)
{
    HsvBytes hsv;
    hsv.v = std::max({r, g, b});
    // Black leaves hue and saturation at 0, and returning here keeps the division by v from
    // meeting 0.
    if (hsv.v == 0)
        return hsv;
    const int d = hsv.v - std::min({r, g, b});
    // Half of v is added to round. Any d above 0 gives at least 1, so the test below also keeps d
    // * 6 from being 0.
    hsv.s = (hsv.v / 2 + d * 255) / hsv.v;
    if (hsv.s == 0)
        return hsv;
    int base, k;
    // Each base is six times the hue of its primary, and the 3 rounds: green gives 515 / 6 = 85,
    // blue 171, red 256, which the mask wraps to 0. Red's high base keeps the sum positive when g
    // is below b.
    if (r == hsv.v) {
        base = 1536;
        k = g - b;
    } else if (g == hsv.v) {
        base = 512;
        k = b - r;
    } else {
        base = 1024;
        k = r - g;
    }
    hsv.h = ((d * (base + 3) + k * 256) / (d * 6)) & 0xFF;
    return hsv;
}

uint32_t HsvToRgb(const HsvBytes& hsv)
{
    const int v = hsv.v, s = hsv.s;
    int r = v, g = v, b = v;
    if (s != 0) {
        // Hue times 6 splits into a sector of 0-5 and a position f inside it: hue 85 gives 510, so
        // sector 1 and f 254.
        const int f = (hsv.h * 6) % 256;
        const int p = ((255 - s) * v + 127) / 255;
        const int q = ((65280 - f * s) * v + 32640) / 65280;
        const int t = ((65280 - (256 - f) * s) * v + 32640) / 65280;
        switch ((hsv.h * 6) / 256) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
        }
    }
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

}  // namespace

void CColour::Assign(const CColour& other)
{
    set = other.set;
    value = other.value;
}

void CColour::Parse(const char* text)
{
    if (!text || !*text) {
        set = 0;
        value = 0;
        return;
    }
    uint32_t rgb;
    if (*text == '#') {
        while (*text == '#')
            text++;
        rgb = static_cast<uint32_t>(HexToLong(text));
    } else {
        // Padding counts towards the five characters: "00255" is read as 255, which is blue, and
        // stored as 0xFF0000.
        if (std::strlen(text) < 5)
            return;
        rgb = static_cast<uint32_t>(std::strtol(text, nullptr, 10));
    }
    set = 1;
    value = SwapRedBlue(rgb);
}

void CColour::Format(CSZBuf& output) const
{
    output.AppendChar('#');
    output.AppendHex(Rgb());
}

bool CColour::AddBrightness(int delta)
{
    HsvBytes hsv = RgbToHsv(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    hsv.v = std::clamp(hsv.v + delta, 0, 255);
    // The rebuilt colour has 24 bits, so the old top byte is put back; otherwise it would be lost
    // and count as a change.
    const uint32_t shaded = HsvToRgb(hsv) | (value & 0xFF000000u);
    if (shaded == value)
        return false;
    value = shaded;
    set = 1;
    return true;
}
