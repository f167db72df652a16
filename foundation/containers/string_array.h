// Null-terminated arrays of malloc'd strings, and the small heap-string
// helpers they are built with. A null array counts as empty.
#pragma once

// Adds a copy of text unless one of the strings already contains it; the
// strings that text contains are dropped first. The array is reallocated and
// stays null-terminated. 1 when text was added, 0 when it was not (already
// contained, or out of memory: the array is then unchanged).
int AddUniqueSubstring(char*** array, const char* text);

// A malloc'd copy of text; null for a null text.
char* StrDupCat0(const char* text);

// Appends text to the malloc'd *heapText (null: starts a new one) by
// reallocation. 1, or 0 with *heapText unchanged when memory runs out.
int StrCatAlloc(char** heapText, const char* text);

// The first position of text where pattern begins, or null.
const char* StrFind(const char* text, const char* pattern);

// Frees every string of the array, then the array.
void FreeStringArray(char** array);
