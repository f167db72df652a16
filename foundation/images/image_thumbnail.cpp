// Scaled copies of image files, and the image self-test.
#include "foundation/images/image.h"

#include "foundation/files/dir_list.h"
#include "foundation/files/file_data.h"
#include "foundation/files/folders.h"
#include "foundation/images/image_codec.h"
#include "foundation/images/image_probe.h"
#include "foundation/files/path_names.h"
#include "foundation/text/search.h"
#include "foundation/foundation_result.h"

#include <cstdlib>

namespace {

// The codec whose name the path's extension holds, first match in this order.
ImageCodec CodecOfPath(const char* path)
{
    // The parts are looked for inside the extension, so "jpe" also covers "jpeg" and "bmp" also
    // covers "wbmp". Both of the latter select the WBMP codec.
    static const struct {
        const char* part;
        ImageCodec codec;
    } kParts[] = {{"jpg", ImageCodec::kJpeg},
                  {"jpe", ImageCodec::kJpeg},
                  {"gif", ImageCodec::kGif},
                  {"bmp", ImageCodec::kWbmp},
                  {"png", ImageCodec::kPng}};
    // The extension is an allocated copy owned here, and null when the path has none; the codec
    // then stays kNone.
    char* extension = GetFileExtension(path);
    ImageCodec codec = ImageCodec::kNone;
    for (const auto& entry : kParts) {
        if (extension && StrFindNoCaseSz(extension, entry.part)) {
            codec = entry.codec;
            break;
        }
    }
    std::free(extension);
    return codec;
}

// The target size that keeps the source's proportions; false when the
// source would not shrink.
bool ThumbnailSize(int32_t sourceWidth, int32_t sourceHeight, int32_t* width, int32_t* height)
{
    // At most one side may be zero or negative, which MakeThumbnail ensures; that side is derived
    // from the other. An 800x600 source with height 150 gets width 800 * 150 / 600 = 200. The
    // product is taken in 64 bits so it cannot overflow.
    if (*width <= 0) {
        if (sourceHeight <= *height)
            return false;
        *width = static_cast<int32_t>(int64_t{sourceWidth} * *height / sourceHeight);
    } else if (*height <= 0) {
        if (sourceWidth <= *width)
            return false;
        *height = static_cast<int32_t>(int64_t{sourceHeight} * *width / sourceWidth);
    } else {
        // With both sides given they form a box, and the larger shrink factor decides so that the
        // result fits inside it. 800x600 into 200x200 gives factors 4 and 3, so the height becomes
        // 600 / 4 = 150.
        const double fx = static_cast<double>(sourceWidth) / *width;
        const double fy = static_cast<double>(sourceHeight) / *height;
        if (fx <= 1 && fy <= 1)
            return false;
        if (fx > fy)
            *height = static_cast<int32_t>(sourceHeight / fx);
        else
            *width = static_cast<int32_t>(sourceWidth / fy);
    }
    // A very narrow source can round down to nothing: 1000x2 at width 100 gives height 0, which is
    // refused.
    return *width > 0 && *height > 0;
}

}  // namespace

// Every exit after decoding must destroy the images made so far. A source that would not shrink
// counts as a failure, and no target is written.
int MakeThumbnail(const char* sourcePath, const char* targetPath, int32_t width, int32_t height)
{
    if (!sourcePath || !*sourcePath || !targetPath || !*targetPath || (width <= 0 && height <= 0))
        return kImageFailed;
    const ImageCodec sourceCodec = CodecOfPath(sourcePath);
    const ImageCodec targetCodec = CodecOfPath(targetPath);
    if (sourceCodec == ImageCodec::kNone || targetCodec == ImageCodec::kNone)
        return kImageUnknownExtension;
    int result = 0;
    gdImagePtr source = DecodeImageFile(sourcePath, sourceCodec, &result);
    if (!source)
        return result;
    // From here on width and height hold the final size, no longer the requested limits.
    if (!ThumbnailSize(gdImageSX(source), gdImageSY(source), &width, &height)) {
        gdImageDestroy(source);
        return kImageFailed;
    }
    gdImagePtr target = gdImageCreateTrueColor(width, height);
    if (!target) {
        gdImageDestroy(source);
        return kImageFailed;
    }
    // The transparent palette entry is turned white, like the clear background, so that its stored
    // colour cannot tint blended edge pixels. The gdMaxColors bound keeps the index inside the
    // palette arrays.
    const int transparent = gdImageGetTransparent(source);
    if (!gdImageTrueColor(source) && transparent >= 0 && transparent < gdMaxColors) {
        source->red[transparent] = 255;
        source->green[transparent] = 255;
        source->blue[transparent] = 255;
    }
    // With blending off, the fill and the copy store alpha values directly instead of compositing
    // them; the save flag then keeps them for output. Alpha 127 is gd's fully transparent.
    gdImageAlphaBlending(target, 0);
    gdImageSaveAlpha(target, 1);
    const int clear = gdImageColorAllocateAlpha(target, 255, 255, 255, 127);
    gdImageFilledRectangle(target, 0, 0, width, height, clear);
    gdImageColorTransparent(target, clear);
    gdImageCopyResampled(target, source, 0, 0, 0, 0, width, height, gdImageSX(source),
                         gdImageSY(source));
    result = WriteImageFile(target, targetCodec, targetPath);
    gdImageDestroy(target);
    gdImageDestroy(source);
    return result;
}

// Only the drawing and saving decide the result; the sizes probed from the icon files are not
// checked.
int ImageSelfTest(const char* iconFolder)
{
    if (iconFolder && *iconFolder) {
        CDirList icons(iconFolder);
        icons.SetMask("*.png*");
        icons.SetFlags(kListFiles);
        for (CFileObject* entry = icons.First(); entry; entry = icons.Next()) {
            char* data = nullptr;
            const int32_t size = ReadFileRaw(entry->GetPath(), &data, nullptr, nullptr);
            int32_t width = 0, height = 0;
            GetImageSize(kImagePng, static_cast<size_t>(size), data, &width, &height);
            std::free(data);
        }
    }
    CImage image;
    if (image.Create(200, 100) != 0)
        return kImageFailed;
    const CColour white(0xFFFFFF);
    image.SetTransparentColour(white.value);
    CColour shade(white);
    shade.AddBrightness(-45);
    image.SetPen(shade, 0);
    image.FillRect(0, 0, 200, 100);
    // Filling a smaller white rectangle over the shaded one leaves a shaded frame around the edge.
    image.SetPen(white, 0);
    image.FillRect(2, 2, 198, 98);
    image.SetPen(CColour(0x808080), 1);
    image.MoveTo(2, 48);
    image.LineTo(198, 48);
    image.SetPen(CColour(0), 0);
    image.TextOut(20, 20, "Test text on image");
    // The folder is created first because the image is saved into it.
    CreateDirectoryTree("temp/", 0);
    return image.Save("temp/test.png");
}
