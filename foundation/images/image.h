// An in-memory true-colour image over gd, and the drawing surface of the
// statistics graphs and the verification image.
//
// Colours are CColours (Windows order); every call into gd passes them as
// 0xRRGGBB. Every drawing operation does nothing before Create or a load.
// Decoding is bounded: files over kMaxImageFileBytes and images over
// kMaxImageSide or kMaxImagePixels are refused before gd allocates anything.
#pragma once

#include "foundation/images/colour.h"

#include <cstdint>
#include <vector>

class CBinStr;
struct gdImageStruct;

constexpr int64_t kMaxImageFileBytes = 64 * 1024 * 1024;
constexpr int32_t kMaxImageSide = 65535;
constexpr int64_t kMaxImagePixels = 40 * 1000 * 1000;

struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class CImage {
public:
    CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    // Releases the gd image.
    virtual ~CImage();

    // Drawing, in this order of operations. All of it, outlines and fills,
    // uses the pen's colour.
    virtual void SetPen(const CColour& colour, int dashed);
    // While a path is recorded, MoveTo and LineTo add points to it.
    virtual void MoveTo(int32_t x, int32_t y);
    // A line from the current position, which stays where it was.
    virtual void LineTo(int32_t x, int32_t y);
    virtual void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual void Polygon(const CPoint* points, int32_t count);
    // Pie angles are degrees clockwise from 12 o'clock.
    virtual void PieOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start,
                            int32_t end);
    virtual void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual void FillPolygon(const CPoint* points, int32_t count);
    virtual void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start, int32_t end);
    virtual void FillEllipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // The font size becomes size - 20; it only scales TextExtent.
    virtual void SetFontSize(double size);
    // Estimated from the font size; (0, 0) without an image.
    virtual void TextExtent(const char* text, int32_t* width, int32_t* height);
    // gd's small font (6 x 13 pixels a character), top-left at (x, y).
    virtual void TextOut(int32_t x, int32_t y, const char* text);
    virtual void BeginPath();
    virtual void EndPath();
    virtual void StrokePath();
    virtual void FillPath();

    // kImageOk, or kImageFailed when an image exists already or none can be made.
    int Create(int32_t width, int32_t height);
    // Reads a ".bmp" file as a WBMP image: kImageOk; kImageFailed for an
    // empty path or data that does not decode; kImageNoFile when the file
    // cannot be opened; kImageNotSupported for any other extension.
    int Load(const char* path);
    // Writes by the path's extension: png, gif, jpg or jpeg (quality 50), bmp
    // (WBMP, foreground 0); another extension leaves an empty file.
    // kImageOk; kImageFailed without an image or when encoding fails;
    // kImageOtherType without an extension; kImageNoFile when the file
    // cannot be written.
    int Save(const char* path);
    // Appends the image as kImageGif, kImagePng or kImageBmp (WBMP):
    // kImageOk; kImageFailed without an image or when the encoder produced
    // nothing; kImageNotSupported for JPEG and TIFF; kImageOtherType for any
    // other type.
    int Encode(int32_t type, CBinStr& output);
    // Makes the colour (Windows order) transparent in PNG and GIF output.
    void SetTransparentColour(uint32_t colour);

    bool HasImage() const { return image_ != nullptr; }
    int32_t Width() const;
    int32_t Height() const;
    // The pixel as 0xRRGGBB (gd's alpha in bits 24-30); 0 outside the image.
    uint32_t PixelRgb(int32_t x, int32_t y) const;

private:
    int PenColour() const;
    void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start, int32_t end, int style);
    void TraceEllipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool fill);

    gdImageStruct* image_ = nullptr;
    CPoint position_;
    CColour pen_;
    int dashed_ = 0;
    double fontSize_ = 80.0;
    bool recording_ = false;
    std::vector<CPoint> path_;
};

// The point at angle degrees clockwise from 12 o'clock on the circle.
void PointOnCircle(int32_t centreX, int32_t centreY, int32_t radius, int32_t angle, CPoint* point);

// A scaled copy of an image file that keeps its proportions and never
// enlarges (a width or height of 0 or less is derived from the other). Types come
// from the extensions (jpg/jpe, gif, bmp = WBMP, png). kImageOk;
// kImageFailed for bad arguments, an undecodable or oversized source or no
// reduction; kImageUnknownExtension for an unknown extension; kImageNoFile
// when a file cannot be opened.
int MakeThumbnail(const char* sourcePath, const char* targetPath, int32_t width, int32_t height);

// Probes the sizes of the PNG files of iconFolder (when given), then draws a
// test picture and saves it as "temp/test.png"; the result of the save.
int ImageSelfTest(const char* iconFolder = nullptr);
