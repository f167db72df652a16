// Image data recognised by its first bytes, and image dimensions read from
// headers without decoding. Every read is bounded by the block, so these are
// safe on data from outside (attachments, uploads).
#pragma once

#include <cstddef>
#include <cstdint>

// Image type indexes.
enum : int32_t { kImageGif = 0, kImagePng = 1, kImageJpeg = 2, kImageBmp = 3, kImageTiff = 4 };

// "gif", "png", "jpg", "bmp", "tif"; "???" for any other index.
const char* ImageTypeName(int32_t type);

// 0 and the type, or -1 when the data is none of the recognised kinds. Only
// the JFIF form of JPEG (FF D8 FF E0) and big-endian TIFF ("MM") count.
int DetectImageType(size_t size, const void* data, int32_t* type);

// kImageOk with the dimensions; kImageFailed on failure (and for null data
// or size 0); kImageNotSupported for a type other than GIF, PNG, JPEG or
// BMP; kImageBadHeader when a PNG's image header is
// missing or damaged (width and height are then 0). The JPEG probe needs the
// JFIF start; a BMP stored top row first gives its height as a positive
// number.
int GetImageSize(int32_t type, size_t size, const void* data, int32_t* width, int32_t* height);

// Copies count items of itemSize bytes from block at *position into out and
// advances *position; false (nothing copied) when that would run past the
// end of the block.
bool ReadImageBytes(const unsigned char* block, size_t size, size_t* position, void* out,
                    size_t itemSize, size_t count);

// The frame size of JPEG data from its start-of-image marker on, whatever
// its application segments: 0, or -1 when no frame header is found.
int GetJpegFrameSize(size_t size, const void* data, int32_t* width, int32_t* height);

// The size of the first frame of GIF data (the one a decoder shows), after
// the global colour table and any extension blocks: 0, or -1.
int GetGifFrameSize(size_t size, const void* data, int32_t* width, int32_t* height);

// The size in a WBMP header (type 0): 0, or -1 for another type, a missing
// field or a dimension beyond 32 bits.
int GetWbmpSize(size_t size, const void* data, int32_t* width, int32_t* height);
