/*
 * Rebuilds the reading order of HTML table cells in a fixed grid of strings, then joins part of
 * that grid into plain text. ReflowTables cuts the HTML at each "<tr" and hands the pieces in
 * order to ReflowRow, which may place a cell in a later row; the rows that follow must work around
 * it.
 */
#include "spam/checks/table_reflow.h"

#include "foundation/text/search.h"
#include "spam/checks/tag_attribute.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReflowGrid = std::array<std::array<std::string, kReflowGridSize>, kReflowGridSize>;

// The cells of one row (from rowStart to rowEnd) into the grid at row.
// True when a cell had a rowspan attribute.
bool ReflowRow(const char* rowStart, const char* rowEnd, int32_t row, ReflowGrid& grid)
{
    bool rowspan = false;
    int32_t column = 0;
    int32_t cells = 0;
    const char* at = rowStart;
    while (cells < kReflowGridSize && column < kReflowGridSize) {
        const char* cell = MemFindNoCase(at, static_cast<int32_t>(rowEnd - at), "<td", 3);
        if (!cell)
            break;
        ++cells;
        const char* tagEnd = static_cast<const char*>(std::memchr(cell, '>', static_cast<size_t>(rowEnd - cell)));
        if (!tagEnd)
            break;
        int32_t span = 1;
        const CStr spanText = SpamTagAttribute(cell, static_cast<int32_t>(tagEnd + 1 - cell), "rowspan");
        if (spanText.length > 0) {
            rowspan = true;
            // A rowspan of zero, below zero or without a number counts as 1.
            span = std::max(1, std::atoi(spanText.data));
        }
        const char* textStart = tagEnd + 1;
        const char* textEnd = MemFind(textStart, static_cast<int32_t>(rowEnd - textStart), "</", 2);
        if (!textEnd)
            textEnd = rowEnd;
        // Widened to 64 bits, since a huge rowspan added to the row could overflow 32. A rowspan
        // of 3 in row 0 gives row 2.
        const int64_t target = static_cast<int64_t>(row) + span - 1;
        if (target < kReflowGridSize) {
            auto& cellsOfRow = grid[static_cast<size_t>(target)];
            // If row 0 put a rowspan 2 cell in row 1, column 0, the first cell of row 1 moves to
            // column 1. The last column has no place to its right, so its text is overwritten.
            if (!cellsOfRow[static_cast<size_t>(column)].empty() && column < kReflowGridSize - 1)
                ++column;
            cellsOfRow[static_cast<size_t>(column)].assign(textStart, textEnd);
        }
        // A cell whose target lies below the grid is dropped but still uses up its column.
        ++column;
        at = textEnd;
    }
    return rowspan;
}

}  // namespace

bool ReflowTables(const CStr& html, CStr& tableText)
{
    // Cleared before html is read, so the two must not be the same string.
    tableText.Set(0, "");
    if (!html.data || !MemFindNoCase(html.data, html.length, "<table", 6))
        return false;
    ReflowGrid grid;
    bool rowspan = false;
    const char* const end = html.data + html.length;
    const char* row = MemFindNoCase(html.data, html.length, "<tr", 3);
    for (int32_t r = 0; row && r < kReflowGridSize; ++r) {
        const char* next = MemFindNoCase(row + 3, static_cast<int32_t>(end - row - 3), "<tr", 3);
        // The call stands before the "||" because it fills the grid; the other way round, rows
        // after the first rowspan would be skipped.
        rowspan = ReflowRow(row + 3, next ? next : end, r, grid) || rowspan;
        row = next;
    }
    // Empty rows get their line end too, so the text has ten lines however small the table.
    for (int32_t r = 0; r < kReflowTextSize; ++r) {
        for (int32_t c = 0; c < kReflowTextSize; ++c) {
            const std::string& cell = grid[static_cast<size_t>(r)][static_cast<size_t>(c)];
            tableText.Append(static_cast<int32_t>(cell.size()), cell.data());
        }
        tableText.Append(2, "\r\n");
    }
    return rowspan;
}
