// The verification image.
#include "web/verification_image.h"

#include "foundation/images/colour.h"
#include "foundation/images/image.h"
#include "foundation/images/image_probe.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kBackground = 0xFFFFFF;
constexpr uint32_t kBorder = 0xD0D0D0;
constexpr int kNoiseGreyLowest = 208;  // noise greys are 208 to 239
constexpr int kNoiseGreys = 32;
constexpr int kTextGreys = 192;      // character greys are 0 to 191
constexpr int kTextOffsets = 14;     // a character moves right by 0 to 13 pixels
constexpr int kTextMargin = 20;      // the width less this is spread over the characters
constexpr int kTextFirstX = 15 - 7;  // where the first character's offsets start
constexpr int kTextRowsLeft = 14;    // the height less this is the vertical play
constexpr int kTextTop = 2;

// The grey g (0 to 255) as a colour; greys read alike in either channel order.
CColour Grey(int g)
{
    return CColour(static_cast<uint32_t>(g) * 0x010101u);
}

void Line(CImage& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    image.MoveTo(x1, y1);
    image.LineTo(x2, y2);
}

}  // namespace

int CVerificationImage::Draw(std::string_view code, int32_t width, int32_t height, CBinStr& output) const
{
    CImage image;
    if (image.Create(width, height) != 0)
        return kNotEncoded;
    image.SetPen(CColour(kBackground), 0);
    image.FillRect(0, 0, width, height);
    image.SetPen(CColour(kBorder), 0);
    image.Rectangle(0, 0, width - 1, height - 1);

    const int columns = std::rand() % 10 + 20;
    for (int i = 0; i < columns; ++i) {
        image.SetPen(Grey(kNoiseGreyLowest + std::rand() % kNoiseGreys), 0);
        const int32_t x = i * (width - 1) / columns;
        Line(image, x, 0, x, height - 1);
    }
    const int rows = std::rand() % 2 + 5;
    for (int j = 0; j < rows; ++j) {
        image.SetPen(Grey(kNoiseGreyLowest + std::rand() % kNoiseGreys), 0);
        const int32_t y = j * (height - 1) / rows;
        Line(image, 0, y, width - 1, y);
    }

    // A picture lower than a character leaves no vertical play: every
    // character then stands at the top.
    const int verticalPlay = std::max(height - kTextRowsLeft, 1);
    const double step = width - kTextMargin;
    const double count = static_cast<double>(code.size());
    for (size_t k = 0; k < code.size(); ++k) {
        image.SetPen(Grey(std::rand() % kTextGreys), 0);
        const int offset = std::rand() % kTextOffsets;
        const auto x = static_cast<int32_t>(offset + static_cast<double>(k) * step / count + kTextFirstX);
        const int32_t y = std::rand() % verticalPlay + kTextTop;
        const char character[2] = {code[k], '\0'};
        image.TextOut(x, y, character);
    }
    return image.Encode(kImagePng, output) == 0 ? kDrawn : kNotEncoded;
}
