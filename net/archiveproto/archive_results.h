// The answer of the query port's query (and xpath): a `results` element at
// any depth whose `total` (else `number`) counts the matches, and whose
// children are the rows of the page asked for, each with named attributes.
// The store writes it (archivestore/archive_query.h); clients read it here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ArchiveResultRow {
    std::vector<std::pair<std::string, std::string>> attributes;  // in the answer's order

    // The value of the attribute called name, or null.
    const std::string* Find(std::string_view name) const;
};

struct ArchiveResults {
    int64_t total = 0;  // 0 also without a results element
    int64_t start = 0;  // the index of the first row, from `start`
    std::string sort;   // from `sort`
    std::vector<ArchiveResultRow> rows;
};

// Reads an answer: true when it parses as XML (error, when given, gets the
// parser's message otherwise). The rows are the `result` (or `file`)
// children of the first `results` element; a count that is missing or not
// a decimal reads as 0.
bool ParseArchiveResults(std::string_view body, ArchiveResults& results, std::string* error = nullptr);

// The opening of an answer of rows: the XML declaration and
// <results total= number= start= sort=>.
std::string BeginArchiveResults(int64_t total, size_t number, int64_t start, const std::string& sort);

// The answer results read as: BeginArchiveResults with number counting the
// rows, each row a `result` element with its attributes in order, and
// </results>.
std::string FormatArchiveAnswer(const ArchiveResults& results);
