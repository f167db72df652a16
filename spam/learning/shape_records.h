// The records of the spam-shape data files ("EML", a 32-bit little-endian
// count n, n 32-bit little-endian line lengths) and the shape word of each:
// "st_" and a code for each change of a line's length class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CWordTable;

// Results of ReadShapeRecords.
enum ShapeRecordsResult : int {
    kShapeRecordsRead = 0,    // every record was whole
    kShapeRecordsBroken = 1,  // the data ends inside a record or a record lacks "EML"
};

// Reads the records of data, each counted in documents and its shape word
// (SpamShapeWord), when it has one, counted once in counts. Reading stops at the first
// broken record; the records before it stay counted.
int ReadShapeRecords(std::string_view data, CWordTable& counts, int32_t& documents);
