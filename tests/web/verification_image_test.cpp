// The verification image: a code drawn at the web interface's 120 x 32 is a
// PNG of that size (as Debian's file reads it) whose only dark pixels are
// the characters', in the band they are spread over; without a code only
// light greys remain; two pictures of one code differ; a picture that cannot
// be made is refused without output.
#include "web/verification_image.h"

#include "foundation/images/image.h"
#include "foundation/text/binstr.h"
#include "foundation/text/text_shape.h"
#include "net/http_response_header.h"
#include "net/http_web_session.h"
#include "net/send_buffer.h"
#include "tests/support/net/dispatched_request.h"
#include "tests/support/net/test_user_db.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "web/web_ui_server.h"
#include "webbase/web_page.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 32;
constexpr int kLightestCharacterGrey = 191;
constexpr int kDarkestNoiseGrey = 208;

// Where the dark pixels of a picture lie, and its lightest and darkest greys.
struct Ink {
    bool decoded = false;
    bool allGrey = true;
    int darkest = 255;
    int dark = 0;  // pixels of a character's grey
    int left = kWidth, right = -1, top = kHeight, bottom = -1;
    int white = 0;
    uint32_t bottomRight = 0;
};

Ink InkOf(const CBinStr& png)
{
    Ink ink;
    gdImagePtr image = gdImageCreateFromPngPtr(png.length, png.data);
    if (!image)
        return ink;
    ink.decoded = gdImageSX(image) == kWidth && gdImageSY(image) == kHeight;
    for (int y = 0; y < gdImageSY(image); ++y) {
        for (int x = 0; x < gdImageSX(image); ++x) {
            const int pixel = gdImageGetTrueColorPixel(image, x, y);
            const int red = gdTrueColorGetRed(pixel);
            ink.allGrey = ink.allGrey && red == gdTrueColorGetGreen(pixel) && red == gdTrueColorGetBlue(pixel);
            ink.darkest = std::min(ink.darkest, red);
            ink.white += red == 255 ? 1 : 0;
            if (red <= kLightestCharacterGrey) {
                ++ink.dark;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    }
    ink.bottomRight = static_cast<uint32_t>(gdImageGetTrueColorPixel(image, kWidth - 1, kHeight - 1)) & 0xFFFFFFu;
    gdImageDestroy(image);
    return ink;
}

// A code as the pages make one: six mixed-case letters and digits without
// the characters that read alike.
std::string PageCode()
{
    CBinStr code;
    EXPECT_EQ(SetRandom(code, 6, 3, "il1o0"), 6);
    return std::string(code.data, static_cast<size_t>(code.length));
}

TEST(VerificationImageTest, CodeDrawnAsPngOfTheAskedSizeWithItsCharactersInTheirBand)
{
    TempFolder folder;
    CWebUIServer server;
    for (int picture = 0; picture < 8; ++picture) {
        const std::string code = PageCode();
        std::string drawn;
        ASSERT_EQ(server.MakeVerificationImage(code.c_str(), kWidth, kHeight, drawn), 1) << code;
        const CBinStr png(static_cast<int32_t>(drawn.size()), drawn.data());
        const std::string path = folder.Write("code.png", drawn);
        const ToolResult described = RunTool({"file", "-b", path});
        EXPECT_EQ(described.output.rfind("PNG image data, 120 x 32,", 0), 0u) << described.output;

        const Ink ink = InkOf(png);
        ASSERT_TRUE(ink.decoded) << code;
        EXPECT_TRUE(ink.allGrey);
        EXPECT_GT(ink.white, 0) << "the background shows between the noise lines";
        EXPECT_EQ(ink.bottomRight, 0xD0D0D0u) << "no noise line reaches the border's last corner";
        // Six characters of gd's 6 x 13 font: the first starts 8 to 21
        // pixels in, the last ends by 104 + 6, all of them within rows 2 to
        // 19 + 13.
        EXPECT_GT(ink.dark, 6 * 6) << code;
        EXPECT_GE(ink.left, 8) << code;
        EXPECT_LE(ink.left, 21 + 6) << code;
        EXPECT_LT(ink.right, 104 + 6) << code;
        EXPECT_GE(ink.right, 83 + 8) << code;
        EXPECT_GE(ink.top, 2) << code;
        EXPECT_LT(ink.bottom, 19 + 13) << code;
    }
}

// What python3 reads in a PNG file with its own zlib: every chunk's CRC
// checked, the pixel rows inflated and counted; "<width> x <height>" when
// all is sound, else why not.
constexpr const char* kReadPng = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
at, idat, ihdr = 8, b'', None
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    crc, = struct.unpack('>I', data[at + 8 + length:at + 12 + length])
    assert zlib.crc32(kind + body) == crc, 'crc of ' + kind.decode()
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    at += 12 + length
    if kind == b'IEND': break
width, height, depth, colour = ihdr[:4]
channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
row = 1 + (width * channels * depth + 7) // 8
assert len(zlib.decompress(idat)) == row * height, 'pixel rows'
print(width, 'x', height)
)";

// A page that answers every request itself, as the challenge page does
// (which wants its link's token): 400 and its name.
class OwnAnswerPage : public CWebPage {
public:
    using CWebPage::CWebPage;
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out) override
    {
        WriteHTTPHeader(out->text, 400, nullptr, 4, -1, "text/plain", 0, 0, nullptr, 1, 0);
        out->text.AppendSz("vrfy");
        return 400;
    }
};

// A page's direct request for the picture is answered by the web
// interface's server with a PNG of the session's code, every time a new
// one, even on a page that answers its other requests itself (the
// picture's address carries none of the page's own query).
TEST(VerificationImageTest, ServerAnswersThePictureOfTheSessionsCode)
{
    TempFolder folder;
    TestUserDB users;
    users.Add("bob", "bob-secret");
    CWebUIServer server;
    server.userDB = &users;
    OwnAnswerPage page(&server, "vrfy");
    server.root = &page;
    CWebSession* visitor = nullptr;
    ASSERT_EQ(server.CreateSession("bob", "127.0.0.1", &visitor), 0);
    visitor->SetValue("vrfycode", PageCode().c_str());
    const std::string cookie = "Cookie: secureid=" + std::string(visitor->cookieText.data) + "\r\n";
    std::string previous;
    for (int picture = 0; picture < 2; ++picture) {
        const DispatchedAnswer answer = DispatchRequest(server, "/vrfy?type=direct&vrfyimg=1", cookie);
        ASSERT_EQ(answer.status, 200) << answer.head;
        EXPECT_NE(answer.head.find("Content-Type: image/png"), std::string::npos) << answer.head;
        const Ink ink = InkOf(CBinStr(static_cast<int32_t>(answer.body.size()), answer.body.data()));
        EXPECT_TRUE(ink.decoded);
        EXPECT_GT(ink.dark, 0);
        EXPECT_NE(answer.body, previous);
        previous = answer.body;
        const ToolResult read = RunTool({"/usr/bin/python3", "-c", kReadPng, folder.Write("served.png", answer.body)});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        EXPECT_EQ(read.output, "120 x 32\n");
    }
    EXPECT_EQ(DispatchRequest(server, "/vrfy?type=direct", cookie).body, "vrfy");
    server.root = nullptr;
}

TEST(VerificationImageTest, EmptyCodeDrawsOnlyBackgroundBorderAndNoise)
{
    const CVerificationImage drawer;
    for (int picture = 0; picture < 4; ++picture) {
        CBinStr png;
        ASSERT_EQ(drawer.Draw("", kWidth, kHeight, png), CVerificationImage::kDrawn);
        const Ink ink = InkOf(png);
        ASSERT_TRUE(ink.decoded);
        EXPECT_TRUE(ink.allGrey);
        EXPECT_EQ(ink.dark, 0);
        EXPECT_GE(ink.darkest, kDarkestNoiseGrey);
        EXPECT_GT(ink.white, 0);
    }
}

TEST(VerificationImageTest, TwoPicturesOfOneCodeDiffer)
{
    const CVerificationImage drawer;
    const std::string code = PageCode();
    CBinStr first, second;
    ASSERT_EQ(drawer.Draw(code, kWidth, kHeight, first), CVerificationImage::kDrawn);
    ASSERT_EQ(drawer.Draw(code, kWidth, kHeight, second), CVerificationImage::kDrawn);
    EXPECT_NE(std::string(first.data, static_cast<size_t>(first.length)),
              std::string(second.data, static_cast<size_t>(second.length)));
    EXPECT_TRUE(InkOf(first).decoded);
    EXPECT_TRUE(InkOf(second).decoded);
}

TEST(VerificationImageTest, PictureThatCannotBeMadeIsRefusedWithoutOutput)
{
    struct Size {
        int32_t width;
        int32_t height;
    };
    const Size sizes[] = {{0, kHeight}, {kWidth, 0}, {-120, kHeight}, {kMaxImageSide + 1, kHeight}};
    CWebUIServer server;
    for (const Size& size : sizes) {
        CBinStr png("kept");
        EXPECT_EQ(CVerificationImage().Draw("K7mQ2x", size.width, size.height, png), CVerificationImage::kNotEncoded)
            << size.width << " x " << size.height;
        EXPECT_EQ(std::string(png.data, static_cast<size_t>(png.length)), "kept");
        std::string served = "kept";
        EXPECT_EQ(server.MakeVerificationImage("K7mQ2x", size.width, size.height, served), 0);
        EXPECT_EQ(served, "kept");
    }
}

// A picture lower than a character has no room to move the characters up or
// down: they stand at the top, and the picture is still made.
TEST(VerificationImageTest, PictureLowerThanACharacterIsStillDrawn)
{
    const CVerificationImage drawer;
    for (const int32_t height : {14, 13, 1}) {
        CBinStr png;
        ASSERT_EQ(drawer.Draw("K7mQ2x", kWidth, height, png), CVerificationImage::kDrawn) << height;
        gdImagePtr image = gdImageCreateFromPngPtr(png.length, png.data);
        ASSERT_NE(image, nullptr) << height;
        EXPECT_EQ(gdImageSY(image), height);
        gdImageDestroy(image);
    }
}

// The pixels of a PNG as a binary PPM, the one form gocr reads by itself.
std::string PpmOf(const CBinStr& png)
{
    gdImagePtr image = gdImageCreateFromPngPtr(png.length, png.data);
    if (!image)
        return "";
    std::string ppm = "P6\n" + std::to_string(gdImageSX(image)) + " " + std::to_string(gdImageSY(image)) + "\n255\n";
    for (int y = 0; y < gdImageSY(image); ++y) {
        for (int x = 0; x < gdImageSX(image); ++x) {
            const int pixel = gdImageGetTrueColorPixel(image, x, y);
            ppm += static_cast<char>(gdTrueColorGetRed(pixel));
            ppm += static_cast<char>(gdTrueColorGetGreen(pixel));
            ppm += static_cast<char>(gdTrueColorGetBlue(pixel));
        }
    }
    gdImageDestroy(image);
    return ppm;
}

// What a reader made of a picture, without blanks and line ends, in lower
// case: the pages compare the answer without regard to case.
std::string Reading(const std::string& output)
{
    std::string read;
    for (const char c : output) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            read += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return read;
}

}  // namespace

// How many of 100 pictures two OCR programs read right, each told the
// characters a code may hold. It takes half a minute or more, so CI leaves it out:
// run it with --gtest_also_run_disabled_tests. The counts are printed; the
// test fails only when a program cannot be run.
TEST(VerificationImageOcr, DISABLED_CountPicturesReadByTesseractAndGocr)
{
    std::string alphabet;
    for (char c = '2'; c <= '9'; ++c)
        alphabet += c;
    for (char c = 'a'; c <= 'z'; ++c) {
        if (c != 'i' && c != 'l' && c != 'o')
            alphabet += c;
        alphabet += static_cast<char>(std::toupper(c));
    }
    TempFolder folder;
    const CVerificationImage drawer;
    int tesseractRead = 0, gocrRead = 0;
    constexpr int kPictures = 100;
    for (int picture = 0; picture < kPictures; ++picture) {
        const std::string code = PageCode();
        CBinStr png;
        ASSERT_EQ(drawer.Draw(code, kWidth, kHeight, png), CVerificationImage::kDrawn);
        const std::string pngPath =
            folder.Write("code.png", std::string(png.data, static_cast<size_t>(png.length)));
        const std::string ppmPath = folder.Write("code.ppm", PpmOf(png));
        // One thread: tesseract's worker threads only wait on each other
        // for pictures this small.
        const ToolResult tesseract = RunTool({"env", "OMP_THREAD_LIMIT=1", "tesseract", pngPath, "stdout", "--psm", "7",
                                              "-c", "tessedit_char_whitelist=" + alphabet, "-c", "debug_file=/dev/null"},
                                             30000);
        ASSERT_EQ(tesseract.exitCode, 0) << tesseract.output;
        const ToolResult gocr = RunTool({"gocr", "-C", alphabet, "-i", ppmPath}, 30000);
        ASSERT_EQ(gocr.exitCode, 0) << gocr.output;
        const std::string wanted = Reading(code);
        tesseractRead += Reading(tesseract.output) == wanted ? 1 : 0;
        gocrRead += Reading(gocr.output) == wanted ? 1 : 0;
    }
    std::printf("of %d pictures, tesseract read %d and gocr %d\n", kPictures, tesseractRead, gocrRead);
}
