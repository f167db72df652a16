// Comma-separated records as RFC 4180 writes them: a field holding a comma,
// a double quote, CR or LF (or empty, so that it keeps its place) goes
// between double quotes with each double quote doubled; the reader takes
// those back and, for texts that other programs wrote loosely, reads a
// field whose quotes do not close it (text after the closing quote, or no
// closing quote) literally, quotes and all, up to the next comma or line
// end outside quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Appends field to out as one field of a record.
void AppendCsvField(std::string& out, std::string_view field);

struct CsvField {
    std::string text;
    bool quoted = false;  // it stood between double quotes
};

class CCsvReader {
public:
    explicit CCsvReader(std::string_view text) : text(text) {}

    // The fields of the next record (a record ends at CR, LF or CR LF
    // outside quotes; empty lines are passed over); false at the end of the
    // text. Each call reads on from where the last one stopped, so a whole
    // text takes time in proportion to its length.
    bool Next(std::vector<CsvField>& fields);
    // The number of the line the last record read began on (1 for the first).
    size_t LineNumber() const { return recordLine; }

private:
    // Reads one field from position; stops on the comma or line end after it.
    void ReadField(CsvField& field);
    void ReadLiteral(size_t start, CsvField& field);
    void CountLines(size_t from, size_t to);

    std::string_view text;
    size_t position = 0;
    size_t line = 1;
    size_t recordLine = 0;
};
