// Small in-place transformations of text: case, trimming, whitespace,
// replacing and removing characters, line layout and display order.
//
// Functions over (length, buffer) work on counted bytes and return the new
// length; where the text gets shorter a NUL is written after it (never past
// the original length). Functions over a single pointer take zero-terminated
// text. Case changes fold the ASCII letters only; other bytes are left alone.
// The functions over a CBinStr work on its bytes and update its length.
#pragma once

#include <cstdint>

class CBinStr;

// The text-punctuation set: punctuation that counts as text (BreakAtNonText)
// and that strict file names may not hold. 0x92, 0xA3, 0x80 and 0xAC are the
// quotation mark, pound, euro and not signs of Windows-1252.
inline constexpr char kTextPunctuation[] =
    ".?!\"'`\x92\xA3\x80$;:,(){}[]<>\xAC%^*+=@~#/|\\ \r\n\t";

// Case and character classes
char* StrLowerN(int32_t length, char* buffer);
char* StrUpperN(int32_t length, char* buffer);
// StrLowerN for UTF-8 text: the ASCII letters and the capitals of Latin-1
// written as UTF-8 (U+00C0 to U+00DE but U+00D7, such as "Ø" and "Å") become
// small letters; the byte length stays.
char* Utf8LatinLowerN(int32_t length, char* buffer);
int32_t StrLower(char* text);  // returns the length; null gives 0
char* StrUpper(char* text);
// Upper-cases a first letter a-z; with lowerRest nonzero lower-cases the rest.
char* Capitalize(char* text, int lowerRest);
int IsBlank(unsigned char character);  // tab, LF, CR, blank
int IsAsciiLetter(unsigned char character);

// Trimming and whitespace. A negative length means the text is zero-terminated.
int32_t TrimBlanks(int32_t length, char* buffer);
int32_t TrimCharsOf(int32_t length, char* buffer, const char* set);
// Drops leading whitespace; each later run of whitespace becomes one blank, or
// one or two LFs when the run holds line breaks. Returns the new length.
int32_t NormalizeWhitespace(char* text);
// Every maximal run of characters of set becomes the one character with.
int32_t SqueezeChars(char* text, const char* set, char with);
int32_t SqueezeCharsN(int32_t length, char* buffer, const char* set, char with);

// Replacing and removing characters. The replacers return how many bytes changed.
int32_t ReplaceChar(int32_t length, char* buffer, char from, char to);
int32_t ReplaceCharsOf(int32_t length, char* buffer, const char* set, char to);
// Replaces every byte b with (low == -1 or b > low) and (high == -1 or b < high).
int32_t ReplaceByteRange(int32_t length, char* buffer, int low, int high, char with);
int32_t RemoveCharsOf(int32_t length, char* buffer, const char* set);
// At every occurrence of pattern removes count bytes (fewer at the end of the
// text); the search goes on one byte after the occurrence. Returns the new length.
int32_t StrRemoveAll(char* text, int32_t count, const char* pattern);

enum : int {
    kTruncateAtLast = 1,   // cut at the last character of the set, not the first
    kTruncateDropChar = 2  // the character found goes too
};
// Cuts text at a character of set; nonzero when one was found.
int TruncateAtCharsOf(char* text, const char* set, int flags);
int TruncateAtFirstOfSz(char* text, const char* set);  // the character goes
// Copies up to max bytes of source, then a NUL (destination holds max + 1).
char* StrCopyMax(char* destination, const char* source, int32_t max);
// Removes each backspace (8) with the character before it.
int32_t ApplyBackspaces(int32_t length, char* buffer);
// A new malloc'd copy (size 2 * length + 4, stored in *size) with CR put before
// every LF not already after one; returns its length, -1 when out of memory.
int32_t LFToCRLF(int32_t length, const char* text, int32_t* size, char** out);
// A run of one character of set becomes '?', a longer run '*'.
int32_t RunsToWildcards(int32_t length, char* buffer, const char* set);

// Line layout and display order
int IsWordBreak(unsigned char character);  // LF CR blank ! " # ' ( ) , - . / : ; = { }
// 1 when a right-to-left reversal must treat character on its own: a byte of
// 0x80 and above, or a word break not flanked by word characters.
int IsBreakBetween(unsigned char character, unsigned char before, unsigned char after);
// Reverses text in place for right-to-left display, keeping the order inside
// left-to-right words and numbers and mirroring the brackets. Returns the length.
int32_t ReverseKeepingWords(char* text);
// 1 for a byte below 0x80; the length of a complete sequence of 2 to 6 bytes
// at a lead byte; 0 for anything else (a stray or cut-short sequence).
int UTF8SequenceLength(const char* bytes);

// Shaping a counted string
//
// SqueezeCharsN on a non-empty string; returns the new length.
int32_t SqueezeChars(CBinStr& text, const char* set, char with);
// Every byte of 0x80 and above becomes 0x7F.
void ClearHighBit(CBinStr& text);
// Keeps '0'-'z' and the text punctuation; each run of other bytes becomes one
// LF (only after a kept byte). Returns the new length.
int32_t BreakAtNonText(CBinStr& text);
// Keeps the word characters (ASCII letters and digits, and every byte of
// 0x80 and above, the letters of 8-bit and UTF-8 text); each run of other
// bytes becomes one LF, at the start and the end too. Returns the new length.
int32_t WordsToLines(CBinStr& text);
// Inserts CR LF after the last break character of a line once the line is
// longer than width. Returns the new length.
int32_t WrapLines(CBinStr& text, int32_t width, const char* breakChars);
// Sets target to count random characters: flags 1 letters, 2 digits 1-9, 3
// both with mixed case; never a character of excluded. Returns count, or -1
// (and empty) when none can be drawn.
int32_t SetRandom(CBinStr& target, int32_t count, int flags, const char* excluded);
