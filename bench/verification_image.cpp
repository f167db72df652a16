// Verification pictures per second: CVerificationImage::Draw against the
// same picture drawn and encoded by libgd's own calls (white fill, border,
// grey noise lines, six characters of gd's small font, PNG into memory),
// rounds taken in turn.
#include "bench/interleaved_rounds.h"
#include "foundation/text/binstr.h"
#include "web/verification_image.h"

#include <benchmark/benchmark.h>
#include <gd.h>
#include <gdfonts.h>

#include <cstdlib>
#include <optional>

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 32;
constexpr int kPicturesPerRound = 50;
constexpr char kCode[] = "K7mQ2x";
// sizeof counts the terminating null, so for "K7mQ2x" this is 7 - 1 = 6.
constexpr int kCodeLength = sizeof(kCode) - 1;

int GdGrey(int grey)
{
    return gdTrueColor(grey, grey, grey);
}

// The picture as Draw makes it, in gd's calls alone; its encoded size.
int GdPicture()
{
    gdImagePtr image = gdImageCreateTrueColor(kWidth, kHeight);
    if (!image)
        return 0;
    gdImageFilledRectangle(image, 0, 0, kWidth, kHeight, 0xFFFFFF);
    gdImageRectangle(image, 0, 0, kWidth - 1, kHeight - 1, 0xD0D0D0);
    // Gives 20 to 29 vertical lines.
    const int columns = std::rand() % 10 + 20;
    for (int i = 0; i < columns; ++i) {
        const int grey = GdGrey(208 + std::rand() % 32);
        const int x = i * (kWidth - 1) / columns;
        gdImageLine(image, x, 0, x, kHeight - 1, grey);
    }
    const int rows = std::rand() % 2 + 5;
    for (int j = 0; j < rows; ++j) {
        const int grey = GdGrey(208 + std::rand() % 32);
        const int y = j * (kHeight - 1) / rows;
        gdImageLine(image, 0, y, kWidth - 1, y, grey);
    }
    for (int k = 0; k < kCodeLength; ++k) {
        // At most 191, so a character is darker than every noise line, whose grey starts at 208.
        const int grey = GdGrey(std::rand() % 192);
        const int offset = std::rand() % 14;
        // Each character gets a step of 100 / 6, about 16.7 pixels, plus a jitter of 0 to 13. The
        // last one (k = 5) therefore starts between 91 and 104, which leaves room for a 6 pixel
        // wide glyph within 120.
        const int x = static_cast<int>(offset + static_cast<double>(k) * (kWidth - 20) / kCodeLength + 8);
        const int y = std::rand() % (kHeight - 14) + 2;
        gdImageChar(image, gdFontGetSmall(), x, y, kCode[k], grey);
    }
    int size = 0;
    // gd allocates the encoded buffer, which has to go back through gdFree; size receives its
    // length.
    void* png = gdImagePngPtr(image, &size);
    gdFree(png);
    gdImageDestroy(image);
    return png ? size : 0;
}

void BM_VerificationPicture(benchmark::State& state)
{
    const CVerificationImage drawer;
    static const char* const kFailure[2] = {"Draw made no picture", "gd made no picture"};
    InterleaveRounds(state, "gd", kPicturesPerRound, kFailure, [&](int side) {
        return TimedRound([&] {
            for (int picture = 0; picture < kPicturesPerRound; ++picture) {
                // Side 0 is Draw and the other side gd. One failed picture ends the round with
                // false.
                if (side == 0) {
                    CBinStr png;
                    if (drawer.Draw(kCode, kWidth, kHeight, png) != CVerificationImage::kDrawn)
                        return false;
                    benchmark::DoNotOptimize(png.data);
                } else if (GdPicture() == 0) {
                    return false;
                }
            }
            return true;
        });
    });
}
BENCHMARK(BM_VerificationPicture)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
