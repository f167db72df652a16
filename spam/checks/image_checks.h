// The spam blocker's checks of the images of a message: tracking images
// (web bugs), images the size of a screen, the words of image sizes, images
// inside PDF attachments, and mails that are little but images.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CSpamContext;

// The file size of an image whose size is not known.
constexpr int64_t kUnknownImageSize = 0;
// The type of an image of no type the checks name.
constexpr int32_t kOtherImageType = 5;

// Counts the words of an image's size once each: "img" w/5 "x" h/5, "imgr"
// the ratio w*100/h in tenths, "imga" the area in 2500 pixels, "imgd" its
// density d in bytes per pixel times ten (at most 10; the file size when
// the area is 0) and "imga" area "d" d; a density of 4 or less adds
// "xtwgximgsparse" and empties the content word table.
void AddImageTokens(int64_t fileSize, int32_t width, int32_t height, CSpamContext& context);

// Nothing for the action none; else the area sum grows by width x height,
// and an image the shape and size of a screen (ratio 1 to 3, (h + 2w) / 3
// over 150, h over 200) records, with "<name> screen image was found" and
// "w x h": a JPEG (type 2) of unknown size or at most 16384 bytes
// "xtwgxlargejpg", the content words emptied and the word "badjpg" 10r, and
// any JPEG the word "jpg" 10r; a GIF or PNG that small "xtwgxlargegif" or
// "xtwgxlargepng", the content words emptied; another type
// "xtwgxlargeimage".
void CheckLargeImage(const char* name, SpamHitRecord& hit, int32_t action, int32_t type, int32_t width,
                     int32_t height, int64_t& areaSum, int64_t fileSize, CSpamContext& context);

// Each <img tag of text, while either action applies, counts in imageCount;
// one with a width and height (attributes, else its style; a value starting
// with '0' makes it 1 x 1) larger than 1 x 1 whose source is not "cid:" goes
// to CheckLargeImage as "remote" with imageHit and imageAction and the type
// of its source's extension; a 1 x 1 image whose source holds '?' records
// "xtwgxwebbug" with webBugAction.
void CheckImageTags(SpamHitRecord& hit, int32_t webBugAction, SpamHitRecord& imageHit, int32_t imageAction,
                    const char* text, int32_t& imageCount, int64_t& areaSum, CSpamContext& context);

// An area sum between 192500 and 960000 pixels records "xtwgxlargeimgarea"
// with "600 x " the sum / 600; while the verdict is open, one image with a
// text under 800 bytes, or one or two images that one or two links show,
// record "xtwgxlinkedimage".
void CheckImageArea(SpamHitRecord& hit, int32_t action, int32_t imageCount, int64_t areaSum,
                    int32_t linkedImageCount, int32_t textLength, CSpamContext& context);

// Reads up to the first 65536 bytes as a PDF: true when it holds an image
// XObject, with the width, height and stream length of the last one, and
// dominant set when the document has fewer than 12 objects and that stream
// fills all but 3072 bytes of what was read.
bool ProbePdfImageBytes(const char* bytes, int32_t length, int32_t* width, int32_t* height, int32_t* dataLength,
                        bool* dominant);
