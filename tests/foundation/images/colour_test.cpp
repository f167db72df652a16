/*
 * Checks how CColour parses, formats, copies and brightens a colour, and how LookupColourName
 * reads one. A CColour value keeps red in its lowest byte, while text, Rgb() and LookupColourName
 * have red in the highest, so expected numbers look byte-swapped: "#ff8000" is stored as 0x0080FF.
 * The set flag is checked beside the value because 0 is both black and the value of an unset
 * colour.
 */
#include "foundation/images/colour.h"

#include "foundation/text/sz_buf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Copies by length, not up to a terminator, and puts an empty literal in place of a null data
// pointer.
std::string Formatted(const CColour& colour)
{
    CSZBuf text;
    colour.Format(text);
    return std::string(text.data ? text.data : "", text.length);
}

TEST(ColourTest, ParseReadsHashHexAndLongDecimalIntoWindowsOrder)
{
    struct Case {
        const char* text;
        int set;
        uint32_t value;
    } cases[] = {
        {"#ff8000", 1, 0x0080FF},    // orange: red lands in the lowest byte
        {"##FF0000", 1, 0x0000FF},   // every leading '#' is skipped
        {"#ff", 1, 0xFF0000},        // 0x0000FF is blue
        {"#", 1, 0},                 // no digits: black
        {"#00ff00zz", 1, 0x00FF00},  // digits end at the first other character
        {"16711680", 1, 0x0000FF},   // 0xFF0000 in decimal
        {"00255", 1, 0xFF0000},      // five characters are enough
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from a set, non-zero colour shows that empty and null text clear both flag and
        // value, instead of leaving them as they were.
        CColour colour(0x123456);
        colour.Parse(c.text);
        EXPECT_EQ(colour.set, c.set) << (c.text ? c.text : "(null)");
        EXPECT_EQ(colour.value, c.value) << (c.text ? c.text : "(null)");
    }
}

// Without a '#', four characters are too few: "1234" is ignored, whereas "00255" in the test above
// is read as decimal.
TEST(ColourTest, ShortTextThatIsNotHashLeavesTheColourAlone)
{
    for (const char* text : {"1234", "red", "x"}) {
        CColour colour(0x123456);
        colour.Parse(text);
        EXPECT_EQ(colour.set, 1) << text;
        EXPECT_EQ(colour.value, 0x123456u) << text;
    }
    CColour unset;
    unset.Parse("1234");
    EXPECT_EQ(unset.set, 0);
}

// Zeros are dropped from the number as a whole, not per channel. Pure blue is 0x0000FF as RGB and
// so becomes "#FF", and black keeps just the "#". Parsing back relies on Parse taking short digits
// as the low end of the number.
TEST(ColourTest, FormatWritesRgbWithoutLeadingZerosAndParsesBack)
{
    EXPECT_EQ(Formatted(CColour(0x0000FF)), "#FF0000");
    EXPECT_EQ(Formatted(CColour(0xFF0000)), "#FF");
    EXPECT_EQ(Formatted(CColour(0)), "#");
    EXPECT_EQ(Formatted(CColour(0x0080FF)), "#FF8000");

    for (uint32_t value : {0u, 0xFFu, 0xFF00u, 0xFF0000u, 0x0080FFu, 0x123456u, 0xFFFFFFu, 0x010203u}) {
        CColour back;
        back.Parse(Formatted(CColour(value)).c_str());
        EXPECT_EQ(back.set, 1);
        EXPECT_EQ(back.value, value) << std::hex << value;
    }
}

TEST(ColourTest, CopyAndAssignTakeFlagAndValue)
{
    CColour set(0x0080FF);
    CColour copy(set);
    EXPECT_EQ(copy.set, 1);
    EXPECT_EQ(copy.value, 0x0080FFu);
    // Assigning an unset colour must clear the flag as well as the value.
    copy.Assign(CColour());
    EXPECT_EQ(copy.set, 0);
    EXPECT_EQ(copy.value, 0u);
    EXPECT_EQ(set.Rgb(), 0xFF8000u);
}

// The result tells whether the brightness changed after clamping to 0..255: white plus 10 stays at
// 255 and gives false, black plus 300 reaches 255 and gives true.
TEST(ColourTest, AddBrightnessShadesAndClamps)
{
    CColour white(0xFFFFFF);
    EXPECT_TRUE(white.AddBrightness(-45));
    EXPECT_EQ(white.value, 0xD2D2D2u);  // grey 210

    CColour bright(0xFFFFFF);
    EXPECT_FALSE(bright.AddBrightness(10));
    EXPECT_EQ(bright.value, 0xFFFFFFu);

    CColour red(0x0000FF);
    EXPECT_TRUE(red.AddBrightness(-55));
    EXPECT_EQ(red.value, 0x0000C8u);  // (200, 0, 0)

    // Scaling green directly would give 128 * 200 / 255 = 100. The rounded hue gives 21 * 6 / 256
    // * 200, about 98.
    CColour orange(0x0080FF);  // (255, 128, 0): hue 21 of 256
    EXPECT_TRUE(orange.AddBrightness(-55));
    EXPECT_EQ(orange.value, 0x0062C8u);  // (200, 98, 0)

    CColour black(0);
    EXPECT_FALSE(black.AddBrightness(-10));
    EXPECT_TRUE(black.AddBrightness(300));
    EXPECT_EQ(black.value, 0xFFFFFFu);
}

// Through HSV and back without a change of brightness, every hue sector
// must give its channels back in their places, within rounding.
TEST(ColourTest, AddBrightnessOfZeroKeepsEveryHue)
{
    std::srand(7);
    for (int i = 0; i < 2000; i++) {
        const int r = std::rand() % 256, g = std::rand() % 256, b = std::rand() % 256;
        CColour colour(static_cast<uint32_t>(r | g << 8 | b << 16));
        colour.AddBrightness(0);
        const int r2 = colour.value & 0xFF, g2 = colour.value >> 8 & 0xFF, b2 = colour.value >> 16 & 0xFF;
        // Hue has 256 steps round the circle, so a channel between the
        // largest and smallest may move by up to 1/42 of their distance.
        const int spread = std::max({r, g, b}) - std::min({r, g, b});
        // Grey inputs may move by 2, and the widest spread, 255, allows 2 + 6 = 8.
        const int tolerance = 2 + spread / 40;
        EXPECT_LE(std::abs(r - r2), tolerance) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(g - g2), tolerance) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(b - b2), tolerance) << r << "," << g << "," << b;
    }
}

// Results are in RGB order. Text that is no known name is read as hexadecimal, so "123" is 0x123
// here, while Parse takes bare digits as decimal. "Red" starts with no hex digit and gives 0,
// which a caller cannot tell from black.
TEST(ColourTest, LookupColourNameReadsNamesAndNumbers)
{
    struct Case {
        const char* text;
        uint32_t rgb;
    } cases[] = {
        {"red", 0xFF0000},      {"lime", 0x00FF00},       {"green", 0x008000},
        {"aqua", 0x00FFFF},     {"cyan", 0x00FFFF},       {"fuchsia", 0xFF00FF},
        {"magenta", 0xFF00FF},  {"aliceblue", 0xF0F8FF}, {"yellowgreen", 0x9ACD32},
        {"lightgrey", 0xD3D3D3}, {"slategray", 0x708090}, {"white", 0xFFFFFF},
        {"black", 0},           {"#ff8000", 0xFF8000},    {"123", 0x123},
        {"9ACD32", 0x9ACD32},   {"Red", 0},               // names are case-sensitive
        {"lightgray", 0},       {"grey", 0},              // spellings that are absent
        {"bad", 0xBAD},         {"fade", 0xFADE},         {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupColourName(c.text), c.rgb) << (c.text ? c.text : "(null)");
}

}  // namespace
