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
    std::vector<ArchiveResultRow> rows;
};

// Reads an answer: true when it parses as XML (error, when given, gets the
// parser's message otherwise). The rows are the `result` (or `file`)
// children of the first `results` element; a count that is missing or not
// a decimal reads as 0.
bool ParseArchiveResults(std::string_view body, ArchiveResults& results, std::string* error = nullptr);
