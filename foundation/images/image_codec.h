// File and memory forms of gd images, shared by the image class and the
// thumbnail maker. Decoding checks the image's dimensions in its header
// first, so a small hostile file cannot make gd allocate a huge raster.
#pragma once

#include <gd.h>

#include <cstdint>

enum class ImageCodec { kNone, kGif, kPng, kJpeg, kWbmp };

// Whether an image of that size may be held (see kMaxImagePixels).
bool ImageSizeAllowed(int64_t width, int64_t height);

// The image in the file, or null with *result -5 (the file cannot be
// opened) or -1 (too long, too large, or not decodable).
gdImagePtr DecodeImageFile(const char* path, ImageCodec codec, int* result);

// The encoded bytes (free with gdFree) and their number; null when the
// encoder produced nothing or the codec is kNone. JPEG at quality 50, WBMP
// with foreground 0.
void* EncodeImage(gdImagePtr image, ImageCodec codec, int* size);

// Creates (or empties) the file and writes the encoded image; kNone leaves
// the file empty. kImageOk; kImageFailed when encoding fails; kImageNoFile
// when the file cannot be
// opened or written.
int WriteImageFile(gdImagePtr image, ImageCodec codec, const char* path);
