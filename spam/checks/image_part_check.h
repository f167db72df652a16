// The spam blocker's check of one attachment of a message as an image: its
// true type, its size words and screen size, and the images inside a PDF.
#pragma once

#include "spam/spam_hit_record.h"

#include <cstdint>

class CMimeMessage;
class CSpamContext;

// For a part whose file name's extension holds "pdf" or "fdf": its first
// 65536 decoded bytes read by ProbePdfImageBytes (same results).
bool ProbePdfImages(CMimeMessage& part, int32_t* width, int32_t* height, int32_t* dataLength, bool* dominant);

// An image part of type gif, png, jpg or bmp whose first 65536 decoded
// bytes are another known type records "xtwgxfakeimgtype" with typeAction
// and "Image of type <found> attached as <declared>", empties the content
// words and is taken as what it is. When its header gives its size, the
// image counts, adds its size words (AddImageTokens with the part's size)
// and goes to CheckLargeImage: as "embedded" with imageAction when it has a
// Content-ID, else as "attached" with attachmentAction while that applies.
// Any other part marked as an attachment that holds PDF images counts one
// image, adds the size words of the last one, "pdfimg" w/5 "x" h/5,
// "pdfimgr" its ratio in tenths and "pdfimga" its area in 2500 pixels, and
// "xtwgxpdfimg" when the image dominates the document.
void CheckImagePart(SpamHitRecord& hit, CMimeMessage& part, int32_t imageAction, int32_t attachmentAction,
                    int32_t typeAction, int32_t& imageCount, int64_t& areaSum, CSpamContext& context);
