// The image object: creation, loading, saving and encoding.
#include "foundation/images/image.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/binstr.h"
#include "foundation/files/file_info.h"
#include "foundation/images/image_codec.h"
#include "foundation/images/image_probe.h"
#include "foundation/files/path_names.h"
#include "foundation/foundation_result.h"

#include <cstdlib>
#include <cstring>

namespace {

// Matches the extension without regard to case. Anything outside the table is kNone, which Save
// passes on to WriteImageFile rather than treating as an error.
ImageCodec CodecOfExtension(const char* extension)
{
    static const struct {
        const char* extension;
        ImageCodec codec;
    } kCodecs[] = {{"png", ImageCodec::kPng},
                   {"gif", ImageCodec::kGif},
                   {"jpg", ImageCodec::kJpeg},
                   {"jpeg", ImageCodec::kJpeg},
                   {"bmp", ImageCodec::kWbmp}};
    for (const auto& entry : kCodecs) {
        if (AsciiCompareNoCase(extension, entry.extension) == 0)
            return entry.codec;
    }
    return ImageCodec::kNone;
}

}  // namespace

CImage::CImage() = default;

CImage::~CImage()
{
    if (image_)
        gdImageDestroy(image_);
}

int CImage::Create(int32_t width, int32_t height)
{
    // An existing image is never replaced here, unlike in Load. The size is tested before gd is
    // asked for memory.
    if (image_ || !ImageSizeAllowed(width, height))
        return kImageFailed;
    image_ = gdImageCreateTrueColor(width, height);
    return image_ ? kImageOk : kImageFailed;
}

int CImage::Load(const char* path)
{
    if (!path || !*path)
        return kImageFailed;
    // Other extensions are not decoded at all; the file is only probed so that a missing file and
    // an unsupported type get different codes.
    if (!AsciiEndsWithNoCase(path, ".bmp"))
        return FileReadable(path) ? kImageNotSupported : kImageNoFile;
    int result = 0;
    gdImagePtr loaded = DecodeImageFile(path, ImageCodec::kWbmp, &result);
    if (!loaded)
        return result;
    // gd reads WBMP as a palette image; drawing expects true colour.
    if (!gdImagePaletteToTrueColor(loaded)) {
        // The new image is not yet owned by the object, so it has to be released here.
        gdImageDestroy(loaded);
        return kImageFailed;
    }
    // The old image goes only after the new one is decoded and converted, so a failed Load leaves
    // the current picture in place.
    if (image_)
        gdImageDestroy(image_);
    image_ = loaded;
    return 0;
}

int CImage::Save(const char* path)
{
    if (!image_)
        return kImageFailed;
    char* extension = GetFileExtension(path);
    if (!extension)
        return kImageOtherType;
    const ImageCodec codec = CodecOfExtension(extension);
    // The extension is a heap string owned by this method and is not needed once the codec is
    // known.
    std::free(extension);
    return WriteImageFile(image_, codec, path);
}

int CImage::Encode(int32_t type, CBinStr& output)
{
    if (!image_)
        return kImageFailed;
    ImageCodec codec;
    switch (type) {
    case kImageGif:
        codec = ImageCodec::kGif;
        break;
    case kImagePng:
        codec = ImageCodec::kPng;
        break;
    case kImageBmp:
        codec = ImageCodec::kWbmp;
        break;
    // JPEG is refused here although Save can write it by extension.
    case kImageJpeg:
    case kImageTiff:
        return kImageNotSupported;
    default:
        return kImageOtherType;
    }
    int size = 0;
    void* bytes = EncodeImage(image_, codec, &size);
    if (!bytes)
        return kImageFailed;
    const int32_t before = output.length;
    // Append's answer is compared with the expected new length, so a short append counts as
    // failure. The length is taken beforehand, as the call changes it.
    const bool appended = output.Append(size, bytes) == before + size;
    // The encoder's buffer belongs to gd and is released whether or not the append worked.
    gdFree(bytes);
    return appended ? kImageOk : kImageFailed;
}

void CImage::SetTransparentColour(uint32_t colour)
{
    if (!image_)
        return;
    // With alpha saving on, gd would write every pixel opaque and drop the
    // transparent colour from PNG files; off, the colour becomes the PNG's
    // transparent colour, as it is the GIF's.
    gdImageSaveAlpha(image_, 0);
    // Red and blue are exchanged for gd, so Windows 0x0000FF becomes 0xFF0000; clearing bit 31
    // keeps the int from being negative.
    gdImageColorTransparent(image_, static_cast<int>(CColour::SwapRedBlue(colour) & 0x7FFFFFFF));
}

int32_t CImage::Width() const
{
    return image_ ? gdImageSX(image_) : 0;
}

int32_t CImage::Height() const
{
    return image_ ? gdImageSY(image_) : 0;
}

uint32_t CImage::PixelRgb(int32_t x, int32_t y) const
{
    // The bounds test comes first, so a 0 can mean black as well as a position outside the image.
    if (!image_ || !gdImageBoundsSafe(image_, x, y))
        return 0;
    return static_cast<uint32_t>(gdImageGetTrueColorPixel(image_, x, y));
}
