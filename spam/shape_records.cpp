/*
 * Reduces records of line lengths to short shape words and counts them. ReadShapeRecords walks the
 * data, checks each record's bounds before touching its values and hands them to ShapeWord, which
 * writes one character per change of length class.
 */
#include "spam/shape_records.h"

#include "message/word_table.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char kShapeRecordMark[] = "EML";
constexpr size_t kShapeMarkLength = 3;
constexpr uint32_t kShapeValuesPerCode = 12;
constexpr uint32_t kShapeTopCode = 16;

uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    // The top byte is widened first, as shifting it as an int could reach the sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint32_t ShapeCode(uint32_t value)
{
    // Only 0 has code 0; 1 to 11 give 1, 12 to 23 give 2, and 180 upwards give 16.
    return value == 0 ? 0 : std::min(value / kShapeValuesPerCode + 1, kShapeTopCode);
}

char ShapeCodeChar(uint32_t code)
{
    return code <= 8 ? static_cast<char>('0' + code) : static_cast<char>('j' + (code - 9));
}

}  // namespace

std::string ShapeWord(const uint32_t* values, uint32_t count)
{
    if (count > kShapeWordMaxValues)
        return std::string();
    std::string word = "st_";
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t code = ShapeCode(values[i]);
        // Since previous starts at 0, leading zero lengths add no character.
        if (code != previous)
            word += ShapeCodeChar(code);
        previous = code;
    }
    return word;
}

int ReadShapeRecords(std::string_view data, CWordTable& counts, int32_t& documents)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    size_t at = 0;
    std::vector<uint32_t> values;
    while (at < data.size()) {
        if (data.size() - at < kShapeMarkLength + 4 || data.compare(at, kShapeMarkLength, kShapeRecordMark) != 0)
            return kShapeRecordsBroken;
        const uint32_t count = ReadLittleEndian(bytes + at + kShapeMarkLength);
        at += kShapeMarkLength + 4;
        // Dividing the remaining bytes avoids an overflow that multiplying a huge count could
        // cause.
        if (count > (data.size() - at) / 4)
            return kShapeRecordsBroken;
        ++documents;
        if (count <= kShapeWordMaxValues) {
            values.clear();
            for (uint32_t i = 0; i < count; ++i)
                values.push_back(ReadLittleEndian(bytes + at + 4 * i));
            counts.Increment(ShapeWord(values.data(), count).c_str(), 1);
        }
        at += 4 * static_cast<size_t>(count);
    }
    return kShapeRecordsRead;
}
