// Bounded decoding of image files and encoding of gd images.
#include "foundation/images/image_codec.h"

#include "foundation/files/disk_path.h"
#include "foundation/images/image.h"
#include "foundation/images/image_probe.h"
#include "foundation/foundation_result.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Lets the unique_ptr close the file on every return path of the reader.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The whole file, refusing files over kMaxImageFileBytes: 0, -5 or -1.
int ReadBoundedFile(const char* path, Bytes* bytes)
{
    FilePtr file(std::fopen(DiskPath(path).c_str(), "rb"));
    if (!file)
        return kImageNoFile;
    unsigned char chunk[65536];
    size_t got;
    // fread answers 0 both at the end of the file and on an error; ferror after the loop tells
    // them apart.
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // The limit is tested before the chunk is added, so the buffer never holds more than 64
        // MiB, even if the file grows while it is read. Decode relies on this when it narrows the
        // size to int.
        if (static_cast<int64_t>(bytes->size() + got) > kMaxImageFileBytes)
            return kImageFailed;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    return std::ferror(file.get()) ? kImageFailed : kImageOk;
}

// Reads the dimensions from the raw bytes and must pass before Decode runs, since gd allocates the
// raster from those same headers.
bool DimensionsFit(const Bytes& data, ImageCodec codec)
{
    int32_t width = 0, height = 0;
    switch (codec) {
    case ImageCodec::kGif:
        // A GIF states a size for the whole screen and another for its frame. Both must be within
        // the limits, as a small screen can come with a huge frame.
        return GetImageSize(kImageGif, data.size(), data.data(), &width, &height) == 0 &&
               ImageSizeAllowed(width, height) &&
               GetGifFrameSize(data.size(), data.data(), &width, &height) == 0 &&
               ImageSizeAllowed(width, height);
    case ImageCodec::kPng:
        return GetImageSize(kImagePng, data.size(), data.data(), &width, &height) == 0 &&
               ImageSizeAllowed(width, height);
    case ImageCodec::kJpeg:
        // A JPEG starts with the bytes FF D8; the length test keeps the two reads inside the
        // buffer.
        return data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8 &&
               GetJpegFrameSize(data.size(), data.data(), &width, &height) == 0 &&
               ImageSizeAllowed(width, height);
    case ImageCodec::kWbmp:
        return GetWbmpSize(data.size(), data.data(), &width, &height) == 0 &&
               ImageSizeAllowed(width, height);
    case ImageCodec::kNone:
        break;
    }
    return false;
}

gdImagePtr Decode(Bytes& data, ImageCodec codec)
{
    const int size = static_cast<int>(data.size());
    switch (codec) {
    case ImageCodec::kGif:
        return gdImageCreateFromGifPtr(size, data.data());
    case ImageCodec::kPng:
        return gdImageCreateFromPngPtr(size, data.data());
    case ImageCodec::kJpeg:
        return gdImageCreateFromJpegPtr(size, data.data());
    case ImageCodec::kWbmp:
        return gdImageCreateFromWBMPPtr(size, data.data());
    case ImageCodec::kNone:
        break;
    }
    return nullptr;
}

}  // namespace

bool ImageSizeAllowed(int64_t width, int64_t height)
{
    // Each side is limited as well as the area: 8000 x 5000 is exactly 40,000,000 pixels and
    // passes, 8001 x 5000 does not. The 64-bit parameters keep the product from overflowing.
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

gdImagePtr DecodeImageFile(const char* path, ImageCodec codec, int* result)
{
    Bytes data;
    *result = ReadBoundedFile(path, &data);
    if (*result != 0)
        return nullptr;
    // Refused dimensions and a failed decode both end as null with -1, so callers cannot tell them
    // apart.
    gdImagePtr image = DimensionsFit(data, codec) ? Decode(data, codec) : nullptr;
    *result = image ? 0 : -1;
    return image;
}

void* EncodeImage(gdImagePtr image, ImageCodec codec, int* size)
{
    *size = 0;
    void* bytes = nullptr;
    switch (codec) {
    case ImageCodec::kGif:
        bytes = gdImageGifPtr(image, size);
        break;
    case ImageCodec::kPng:
        bytes = gdImagePngPtr(image, size);
        break;
    case ImageCodec::kJpeg:
        bytes = gdImageJpegPtr(image, size, 50);
        break;
    case ImageCodec::kWbmp:
        bytes = gdImageWBMPPtr(image, size, 0);
        break;
    case ImageCodec::kNone:
        break;
    }
    // Callers get either bytes with a positive size or null with size 0; an empty buffer is
    // released and reported as null.
    if (bytes && *size > 0)
        return bytes;
    gdFree(bytes);
    *size = 0;
    return nullptr;
}

int WriteImageFile(gdImagePtr image, ImageCodec codec, const char* path)
{
    int size = 0;
    void* bytes = EncodeImage(image, codec, &size);
    // Encoding comes before opening, so a failed encode leaves an existing file untouched. kNone
    // goes on with size 0, and opening for writing then empties the file.
    if (!bytes && codec != ImageCodec::kNone)
        return kImageFailed;
    FILE* file = std::fopen(DiskPath(path).c_str(), "wb");
    int result = file ? 0 : -5;
    if (file && size > 0 && std::fwrite(bytes, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size))
        result = -5;
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. The
    // file is closed after a short write too, and what was written stays.
    if (file && std::fclose(file) != 0)
        result = -5;
    gdFree(bytes);
    return result;
}
