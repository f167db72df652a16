// The text of an HTML table laid out row by row as a reader sees it, so the
// words spam splits over table cells (with rowspan tricks) come together.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// The grid ReflowTables fills, and the part of it that the table text holds.
inline constexpr int32_t kReflowGridSize = 20;
inline constexpr int32_t kReflowTextSize = 10;

// Nothing (table text empty, false) for a text without "<table" (any case).
// Otherwise each "<td" cell of each "<tr" row (up to kReflowGridSize of
// each), its text from after the tag up to the next "</", goes into a
// grid: a cell of rowspan s in row r lands in row r + s - 1, at the row's
// next column, or one further right when that place is taken. The table
// text is the first kReflowTextSize rows, each the first kReflowTextSize
// cells joined and ended by CR LF. True when a cell had a rowspan
// attribute with a value.
bool ReflowTables(const CStr& html, CStr& tableText);
