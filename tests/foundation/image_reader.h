// Reads encoded images with python3, independently of gd: PNG (chunk
// checksums, inflated and unfiltered rows), GIF (block structure), JPEG
// (segments up to the frame header) and WBMP (header and bit rows).
#pragma once

#include <string>
#include <utility>
#include <vector>

using PixelPoints = std::vector<std::pair<int, int>>;

struct DecodedImage {
    std::string format;  // "png", "gif", "jpeg", "wbmp", or what went wrong
    int width = 0;
    int height = 0;
    // PNG: "rrggbbaa" for each point asked (alpha 00 for the colour that
    // a tRNS chunk makes transparent); WBMP: "0" black or "1" white for each
    // point; GIF, in file order: "transparent=rrggbb" for a graphic
    // control extension's transparent colour and "WxH" for each frame.
    std::vector<std::string> details;
};

std::vector<DecodedImage> DecodeWithPython(const std::vector<std::pair<std::string, PixelPoints>>& images);

inline DecodedImage DecodeWithPython(const std::string& bytes, const PixelPoints& points = {})
{
    std::vector<DecodedImage> decoded = DecodeWithPython({{bytes, points}});
    return decoded.empty() ? DecodedImage{} : decoded[0];
}
