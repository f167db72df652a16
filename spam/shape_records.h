// The records of the spam-shape data files ("EML", a 32-bit little-endian
// count n, n 32-bit little-endian line lengths) and the shape word of each:
// "st_" and a code for each change of a line's length class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CWordTable;

// A record holds at most this many values to give a shape word.
inline constexpr uint32_t kShapeWordMaxValues = 11;

// Results of ReadShapeRecords.
enum ShapeRecordsResult : int {
    kShapeRecordsRead = 0,    // every record was whole
    kShapeRecordsBroken = 1,  // the data ends inside a record or a record lacks "EML"
};

// The shape word of a record's values ("st_3q" for 0, 30, 31, 200); empty
// for more than kShapeWordMaxValues values.
std::string ShapeWord(const uint32_t* values, uint32_t count);

// Reads the records of data, each counted in documents and its shape word,
// when it has one, counted once in counts. Reading stops at the first
// broken record; the records before it stay counted.
int ReadShapeRecords(std::string_view data, CWordTable& counts, int32_t& documents);
