// Reads the listings the python corpus script writes: tab-separated lines
// whose last field is the hex of a value's bytes, or "-" for no value.
#pragma once

#include "foundation/codecs/hex.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

inline std::optional<std::string> FromHexField(const std::string& hex)
{
    if (hex == "-")
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(HexPairToByte(hex[i], hex[i + 1]));
    return bytes;
}

// Every line's fields; the last one decoded by FromHexField.
struct HexListingLine {
    std::vector<std::string> fields;
    std::optional<std::string> value;
};

inline std::vector<HexListingLine> ReadHexListing(const std::string& path)
{
    std::vector<HexListingLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream parts(line);
        HexListingLine parsed;
        for (std::string field; std::getline(parts, field, '\t');)
            parsed.fields.push_back(field);
        if (parsed.fields.empty())
            continue;
        parsed.value = FromHexField(parsed.fields.back());
        parsed.fields.pop_back();
        lines.push_back(std::move(parsed));
    }
    return lines;
}
