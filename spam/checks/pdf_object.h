// One indirect object of a PDF held by a CPdfDocument: its span between
// "obj" and "endobj", the values of its keys, its type and its stream.
#pragma once

#include <cstdint>
#include <string_view>

class CPdfDocument;

class CPdfObject {
public:
    // begin is the first byte after "obj", end the first byte of the
    // "endobj" that closes it; both point into document's copy of the bytes.
    CPdfObject(CPdfDocument* document, const char* begin, const char* end);
    CPdfObject() = default;
    CPdfObject(const CPdfObject&) = delete;
    CPdfObject& operator=(const CPdfObject&) = delete;
    virtual ~CPdfObject() = default;

    // Reads the decimal integer (leading white space, an optional sign,
    // digits; 0 without digits; held to the 32-bit range) that starts one
    // byte after the key's first occurrence in the span, never past the
    // span. kPdfKeyMissing, with value left as it was, when the key is not in
    // the span; kPdfNoSpan without document or span.
    int32_t GetNumber(const char* key, int32_t keyLength, int32_t* value) const;

    // The text from one byte after the key's first occurrence up to, not
    // including, the next line feed of the span (a carriage return before it
    // stays). kPdfKeyMissing when the key or that line feed is not in the
    // span; kPdfNoSpan without document or span. The text points into the
    // document's bytes and is valid while the document is neither destroyed
    // nor opened again.
    int32_t GetValue(const char* key, int32_t keyLength, std::string_view* text) const;

    // kPdfImage when the "/Subtype" value begins with "/Image" ignoring
    // case, else kPdfNotImage (also without "/Subtype").
    int32_t IsImage() const;

    // Sets the type from the "/Type" value (and, for fonts and external
    // objects, the image subtype). kPdfOk; kPdfKeyMissing without "/Type"
    // (the type is then kPdfTypeOther); kPdfNoSpan without document or span,
    // and nothing is set.
    int32_t Classify();

    // True when, classified again now, the object is an external object that
    // is an image.
    bool IsImageXObject();

    // The bytes between the end of the first "stream" keyword of the span
    // and the next "endstream" in it (end-of-line bytes included); 0 when
    // either keyword is missing.
    int32_t GetStreamLength() const;

    const char* Begin() const { return begin; }
    const char* End() const { return end; }
    int32_t Type() const { return type; }
    int32_t ImageSubtype() const { return imageSubtype; }

private:
    // The span, or an empty view when the object has no document or span.
    std::string_view Span() const;
    // Where the first occurrence of key in the span ends, or npos.
    size_t FindKeyEnd(std::string_view span, const char* key, int32_t keyLength) const;

    const char* begin = nullptr;
    const char* end = nullptr;
    CPdfDocument* document = nullptr;
    int32_t type = 0;
    int32_t imageSubtype = 0;
};
