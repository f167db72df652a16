// Quicksort whose comparison receives a caller's context value, for sorts
// that need extra data to compare (run-time sort keys, direction, tables).
#pragma once

#include <cstddef>

// Returns a negative number, 0 or a positive number as a sorts before, equal
// to or after b. context is the value given to SortWithContext, unchanged.
typedef int (*ContextCompare)(void* context, const void* a, const void* b);

// Sorts count elements of size bytes at base in place. Not stable; allocates
// nothing.
void SortWithContext(void* base, size_t count, size_t size, void* context, ContextCompare compare);
