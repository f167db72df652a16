/*
 * Walks a buffer of length-prefixed records, checks each against the bytes left before reading it,
 * and counts one shape word for it.
 */
#include "spam/learning/shape_records.h"

#include "message/word_table.h"
#include "spam/learning/spam_shape_word.h"

#include <vector>

namespace {

constexpr const char kShapeRecordMark[] = "EML";
constexpr size_t kShapeMarkLength = 3;

uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    // The top byte is widened before the shift, as 0x80 shifted by 24 does not fit an int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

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
        // Dividing the bytes left avoids a product that could wrap: with 10 bytes left, 2 values
        // pass and 3 do not.
        if (count > (data.size() - at) / 4)
            return kShapeRecordsBroken;
        ++documents;
        // A longer record counts as a document but adds no word.
        if (count <= kSpamShapeMaxValues) {
            values.clear();
            for (uint32_t i = 0; i < count; ++i)
                values.push_back(ReadLittleEndian(bytes + at + 4 * i));
            counts.Increment(SpamShapeWord(values).c_str(), 1);
        }
        at += 4 * static_cast<size_t>(count);
    }
    return kShapeRecordsRead;
}
