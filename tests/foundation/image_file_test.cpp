#include "foundation/images/image.h"

#include "foundation/text/binstr.h"
#include "foundation/images/image_probe.h"
#include "image_reader.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kWhiteRgb = 0xFFFFFF;

// A white image with a black bar at rows 2-3 and a red pixel at (1, 1).
void DrawSample(CImage& image, int width, int height)
{
    ASSERT_EQ(image.Create(width, height), 0);
    image.SetPen(CColour(kWhiteRgb), 0);
    image.FillRect(0, 0, width - 1, height - 1);
    image.SetPen(CColour(0), 0);
    image.FillRect(0, 2, width - 1, 3);
    image.SetPen(CColour(0x0000FF), 0);
    image.FillRect(1, 1, 1, 1);
}

std::string Encoded(CImage& image, int32_t type)
{
    CStr output;
    EXPECT_EQ(image.Encode(type, output), 0) << type;
    return std::string(output.data ? output.data : "", output.length);
}

std::string FileDescription(const std::string& path)
{
    std::string command = "file -b '" + path + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

void ExpectFileSize(const std::string& path, int32_t type, int32_t width, int32_t height)
{
    std::string bytes = TempFolder::ReadPath(path);
    int32_t w = 0, h = 0;
    ASSERT_EQ(GetImageSize(type, bytes.size(), bytes.data(), &w, &h), 0) << path;
    EXPECT_EQ(w, width) << path;
    EXPECT_EQ(h, height) << path;
}

TEST(ImageFileTest, CreateRefusesASecondImageAndImpossibleSizes)
{
    CImage image;
    EXPECT_EQ(image.Create(0, 10), -1);
    EXPECT_EQ(image.Create(10, -1), -1);
    EXPECT_EQ(image.Create(100000, 100000), -1);  // refused before any allocation
    EXPECT_EQ(image.Create(30, 20), 0);
    EXPECT_EQ(image.Create(30, 20), -1);
    EXPECT_EQ(image.Width(), 30);
    EXPECT_EQ(image.Height(), 20);
}

TEST(ImageFileTest, EncodedImagesReadBackWithAnIndependentReader)
{
    CImage image;
    DrawSample(image, 13, 6);
    CImage clear;  // white is to show what lies behind
    DrawSample(clear, 8, 8);
    clear.SetTransparentColour(kWhiteRgb);
    const PixelPoints points = {{1, 1}, {0, 0}, {5, 2}, {12, 5}};
    std::vector<DecodedImage> decoded = DecodeWithPython({{Encoded(image, kImagePng), points},
                                                          {Encoded(image, kImageGif), {}},
                                                          {Encoded(image, kImageBmp), points},
                                                          {Encoded(clear, kImagePng), {{0, 0}, {1, 1}, {3, 3}}},
                                                          {Encoded(clear, kImageGif), {}}});
    ASSERT_EQ(decoded.size(), 5u);

    EXPECT_EQ(decoded[0].format, "png");
    EXPECT_EQ(decoded[0].width, 13);
    EXPECT_EQ(decoded[0].height, 6);
    EXPECT_EQ(decoded[0].details, (std::vector<std::string>{"ff0000ff", "ffffffff", "000000ff", "ffffffff"}));

    EXPECT_EQ(decoded[1].format, "gif");
    EXPECT_EQ(decoded[1].width, 13);
    EXPECT_EQ(decoded[1].details, std::vector<std::string>{"13x6"});

    // WBMP: only the foreground colour (black) is black.
    EXPECT_EQ(decoded[2].format, "wbmp");
    EXPECT_EQ(decoded[2].width, 13);
    EXPECT_EQ(decoded[2].height, 6);
    EXPECT_EQ(decoded[2].details, (std::vector<std::string>{"1", "1", "0", "1"}));

    EXPECT_EQ(decoded[3].format, "png");
    EXPECT_EQ(decoded[3].details, (std::vector<std::string>{"ffffff00", "ff0000ff", "000000ff"}));
    EXPECT_EQ(decoded[4].format, "gif");
    EXPECT_EQ(decoded[4].details, (std::vector<std::string>{"transparent=ffffff", "8x8"}));

    CStr output("kept");
    EXPECT_EQ(image.Encode(kImageJpeg, output), -4);
    EXPECT_EQ(image.Encode(kImageTiff, output), -4);
    EXPECT_EQ(image.Encode(7, output), -3);
    EXPECT_EQ(image.Encode(-1, output), -3);
    EXPECT_STREQ(output.data, "kept");
    CImage none;
    EXPECT_EQ(none.Encode(kImagePng, output), -1);
}

TEST(ImageFileTest, SaveWritesTheFormatOfTheExtension)
{
    TempFolder folder;
    CImage image;
    DrawSample(image, 40, 30);
    struct Case {
        const char* name;
        const char* description;
    } cases[] = {
        {"a.png", "PNG image data, 40 x 30"},
        {"b.GIF", "GIF image data, version 8"},
        {"c.jpg", "JPEG image data"},
        {"d.jpeg", "JPEG image data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image.Save(folder.Path(c.name).c_str()), 0) << c.name;
        EXPECT_NE(FileDescription(folder.Path(c.name)).find(c.description), std::string::npos)
            << c.name << ": " << FileDescription(folder.Path(c.name));
    }
    ExpectFileSize(folder.Path("c.jpg"), kImageJpeg, 40, 30);
    EXPECT_EQ(image.Save(folder.Path("e.bmp").c_str()), 0);
    std::vector<DecodedImage> decoded = DecodeWithPython(
        {{folder.Read("b.GIF"), {}}, {folder.Read("d.jpeg"), {}}, {folder.Read("e.bmp"), {}}});
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].format, "gif");
    EXPECT_EQ(decoded[1].format, "jpeg");
    EXPECT_EQ(decoded[1].width, 40);
    EXPECT_EQ(decoded[2].format, "wbmp");
    EXPECT_EQ(decoded[2].height, 30);

    EXPECT_EQ(image.Save(folder.Path("f.tif").c_str()), 0);  // unknown: an empty file
    EXPECT_TRUE(folder.Exists("f.tif"));
    EXPECT_EQ(folder.Read("f.tif"), "");
    EXPECT_EQ(image.Save(folder.Path("noextension").c_str()), -3);
    EXPECT_EQ(image.Save(folder.Path("missing/g.png").c_str()), -5);
    EXPECT_EQ(image.Save((folder.Path() + "sub\\h.png").c_str()), -5);
    CImage none;
    EXPECT_EQ(none.Save(folder.Path("i.png").c_str()), -1);
    EXPECT_FALSE(folder.Exists("i.png"));
}

TEST(ImageFileTest, LoadReadsWbmpFilesOnly)
{
    TempFolder folder;
    CImage source;
    DrawSample(source, 20, 10);
    ASSERT_EQ(source.Save(folder.Path("sample.BMP").c_str()), 0);
    ASSERT_EQ(source.Save(folder.Path("sample.png").c_str()), 0);

    CImage image;
    EXPECT_EQ(image.Load(folder.Path("sample.BMP").c_str()), 0);
    EXPECT_EQ(image.Width(), 20);
    EXPECT_EQ(image.Height(), 10);
    EXPECT_EQ(image.PixelRgb(4, 2) & 0xFFFFFF, 0u);
    EXPECT_EQ(image.PixelRgb(4, 5) & 0xFFFFFF, kWhiteRgb);
    image.SetPen(CColour(0x0080FF), 0);  // the loaded image takes colours as drawn
    image.FillRect(6, 6, 6, 6);
    EXPECT_EQ(image.PixelRgb(6, 6), 0xFF8000u);

    EXPECT_EQ(image.Load(folder.Path("sample.png").c_str()), -4);
    EXPECT_EQ(image.Load(folder.Path("absent.bmp").c_str()), -5);
    EXPECT_EQ(image.Load(folder.Path("absent.png").c_str()), -5);
    EXPECT_EQ(image.Load(""), -1);
    EXPECT_EQ(image.Load(nullptr), -1);
    folder.Write("broken.bmp", std::string("\x00\x00\x05", 3));
    EXPECT_EQ(image.Load(folder.Path("broken.bmp").c_str()), -1);
    EXPECT_EQ(image.Width(), 20);  // a failed load keeps the image
}

// Headers that claim huge dimensions in a few bytes: refused at once,
// before the decoder allocates.
TEST(ImageFileTest, HostileHeadersAreRefusedBeforeDecoding)
{
    TempFolder folder;
    // WBMP of 2^21 x 2^21 pixels.
    folder.Write("huge.bmp", std::string("\x00\x00\x81\x80\x80\x00\x81\x80\x80\x00", 10) + std::string(64, '\xFF'));
    CImage image;
    EXPECT_EQ(image.Load(folder.Path("huge.bmp").c_str()), -1);
    EXPECT_FALSE(image.HasImage());

    // GIF: a 65535 x 65535 screen, and a small screen with a huge frame.
    const std::string gifStart("GIF89a", 6);
    folder.Write("screen.gif", gifStart + std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7) +
                                   std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B", 16));
    folder.Write("frame.gif", gifStart + std::string("\x01\x00\x01\x00\x00\x00\x00", 7) +
                                  std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8) +
                                  std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x02\x44\x01\x00\x3B", 16));
    // PNG header of 60000 x 60000 with a valid checksum.
    std::string ihdr("IHDR\x00\x00\xEA\x60\x00\x00\xEA\x60\x08\x02\x00\x00\x00", 17);
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : ihdr) {
        crc ^= c;
        for (int k = 0; k < 8; k++)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    crc = ~crc;
    folder.Write("huge.png", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12) + ihdr +
                                 std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                             static_cast<char>(crc >> 8), static_cast<char>(crc)} +
                                 std::string("\x00\x00\x00\x04IDAT\x78\x9c\x03\x00\x00\x00\x00\x00", 16));
    // JPEG frame of 65000 x 65000.
    folder.Write("huge.jpg", std::string("\xFF\xD8\xFF\xE1\x00\x02\xFF\xC0\x00\x11\x08\xFD\xE8\xFD\xE8\x03", 16) +
                                 std::string(64, '\0'));
    for (const char* name : {"screen.gif", "frame.gif", "huge.png", "huge.jpg", "huge.bmp"})
        EXPECT_EQ(MakeThumbnail(folder.Path(name).c_str(), folder.Path("out.png").c_str(), 10, 10), -1) << name;
    EXPECT_FALSE(folder.Exists("out.png"));
}

TEST(ImageFileTest, MakeThumbnailKeepsProportionsAndNeverEnlarges)
{
    TempFolder folder;
    CImage source;
    ASSERT_EQ(source.Create(800, 600), 0);
    source.SetPen(CColour(0x0000FF), 0);
    source.FillRect(0, 0, 799, 599);
    ASSERT_EQ(source.Save(folder.Path("photo.png").c_str()), 0);
    ASSERT_EQ(source.Save(folder.Path("photo.jpeg").c_str()), 0);
    const std::string png = folder.Path("photo.png");

    struct Case {
        const char* target;
        int32_t width;
        int32_t height;
        int result;
        int32_t type;
        int32_t outWidth;
        int32_t outHeight;
    } cases[] = {
        {"box.png", 100, 100, 0, kImagePng, 100, 75},
        {"tall.png", 100, 300, 0, kImagePng, 100, 75},
        {"wide.gif", 400, 75, 0, kImageGif, 100, 75},
        {"byheight.jpg", 0, 60, 0, kImageJpeg, 80, 60},
        {"bywidth.png", 200, -1, 0, kImagePng, 200, 150},
        {"tiny.png", 1, 0, -1, 0, 0, 0},  // 600 x 1 / 800 leaves no height
        {"bigger.png", 1000, 0, -1, 0, 0, 0},
        {"same.png", 800, 600, -1, 0, 0, 0},
        {"none.png", 0, 0, -1, 0, 0, 0},
        {"notype.tif", 100, 100, -2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeThumbnail(png.c_str(), folder.Path(c.target).c_str(), c.width, c.height), c.result)
            << c.target;
        if (c.result != 0) {
            EXPECT_FALSE(folder.Exists(c.target)) << c.target;
        } else {
            ExpectFileSize(folder.Path(c.target), c.type, c.outWidth, c.outHeight);
        }
    }
    DecodedImage box = DecodeWithPython(folder.Read("box.png"), {{50, 37}, {0, 0}, {99, 74}});
    EXPECT_EQ(box.format, "png");
    for (const std::string& pixel : box.details)
        EXPECT_EQ(pixel, "ff0000ff");

    EXPECT_EQ(MakeThumbnail(folder.Path("photo.jpeg").c_str(), folder.Path("fromjpeg.png").c_str(), 80, 0), 0);
    ExpectFileSize(folder.Path("fromjpeg.png"), kImagePng, 80, 60);

    EXPECT_EQ(MakeThumbnail(folder.Path("absent.png").c_str(), folder.Path("x.png").c_str(), 10, 10), -5);
    EXPECT_EQ(MakeThumbnail(png.c_str(), folder.Path("missing/x.png").c_str(), 10, 10), -5);
    EXPECT_EQ(MakeThumbnail(png.c_str(), folder.Path("noextension").c_str(), 10, 10), -2);
    EXPECT_EQ(MakeThumbnail("", folder.Path("x.png").c_str(), 10, 10), -1);
    EXPECT_EQ(MakeThumbnail(png.c_str(), nullptr, 10, 10), -1);
    // The type comes from the extension, not from folder names.
    folder.Write("gifts/photo.png", folder.Read("photo.png"));
    EXPECT_EQ(MakeThumbnail(folder.Path("gifts/photo.png").c_str(), folder.Path("gifts/small.png").c_str(), 8, 0), 0);
    ExpectFileSize(folder.Path("gifts/small.png"), kImagePng, 8, 6);
}

TEST(ImageFileTest, SelfTestDrawsItsPicture)
{
    TempFolder folder;
    CImage icon;
    DrawSample(icon, 16, 16);
    ASSERT_EQ(icon.Save(folder.Path("icons/one.png").c_str()), -5);  // no folder yet
    folder.Write("icons/readme.txt", "not an icon");
    ASSERT_EQ(icon.Save(folder.Path("icons/one.png").c_str()), 0);
    folder.Write("icons/broken.png", "\x89PNG");

    int result = -1;
    {
        WorkingFolderScope scope(folder.Path());
        result = ImageSelfTest(folder.Path("icons").c_str());
    }
    EXPECT_EQ(result, 0);

    DecodedImage picture = DecodeWithPython(folder.Read("temp/test.png"), {{0, 0}, {1, 99}, {100, 70}, {2, 48}, {100, 5}});
    EXPECT_EQ(picture.format, "png");
    EXPECT_EQ(picture.width, 200);
    EXPECT_EQ(picture.height, 100);
    ASSERT_EQ(picture.details.size(), 5u);
    EXPECT_EQ(picture.details[0], "d2d2d2ff");  // the darkened frame
    EXPECT_EQ(picture.details[1], "d2d2d2ff");
    EXPECT_EQ(picture.details[2], "ffffff00");  // white is transparent
    EXPECT_EQ(picture.details[3], "808080ff");  // the dashed line starts with a dash
    EXPECT_EQ(picture.details[4], "ffffff00");
}

}  // namespace
