// Wildcard matching of a whole text against patterns of literals, '*' (any run
// of characters, also none) and '?' (exactly one character). Results are 1 or 0;
// a null pattern or text gives 0. Case-insensitive matching folds ASCII letters only.
//
// Every matcher runs in O(pattern x text) time at worst, never exponential, so
// patterns from configuration or mail cannot stall the server.
#pragma once

#include <cstdint>

int WildMatch(const char* pattern, const char* text, int caseSensitive);
// The form WildMatch uses for a pattern that holds a '?': here "**" and "*?" are
// escapes that match one literal '*' or '?'.
int WildMatchQ(const char* pattern, const char* text, int caseSensitive);
// A pattern holding " + " matches when every non-empty part between them matches.
int WildMatchAll(const char* pattern, const char* text, int caseSensitive);
// WildMatchAll over the first textLength bytes of text.
int WildMatchAllN(const char* pattern, const char* text, int32_t textLength, int caseSensitive);
// Patterns separated by any character of separators; 1 when any of them matches
// (WildMatchAll per pattern). An empty pattern matches only an empty text.
int WildMatchAny(const char* patterns, const char* text, const char* separators, int caseSensitive);
