// Result codes, object types and image subtypes of the PDF reader.
#pragma once

#include <cstdint>

enum : int32_t {
    kPdfOk = 0,
    kPdfNoSpan = -1,      // the object has no document or no span
    kPdfKeyMissing = -3,  // the key is not in the span, or no line feed follows its value
    kPdfNoObject = -4,    // no object at that index
    kPdfNotPdf = -5,      // the bytes do not begin with "%PDF-"
};

// An object's type, from the beginning of its "/Type" value (0 before it is classified).
enum : int32_t {
    kPdfTypeOther = 1,
    kPdfTypeCatalog = 2,
    kPdfTypePages = 3,
    kPdfTypePage = 4,
    kPdfTypeFont = 5,
    kPdfTypeXObject = 6,
};

// Whether a font or external object is an image (0 until determined).
enum : int32_t {
    kPdfNotImage = 1,
    kPdfImage = 2,
};
