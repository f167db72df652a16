// MIME encoded words ("=?charset?Q?text?=" and the B form) in header text:
// the one scanner that finds and decodes them, piece by piece.
#pragma once

#include "foundation/text/binstr.h"

#include <functional>
#include <string>
#include <string_view>

// One piece of a header text: text as written between encoded words, or an
// encoded word with its charset name and its decoded bytes.
struct EncodedWordPiece {
    std::string_view written;  // the piece as it stands in the text
    bool isWord = false;
    std::string_view charset;  // of a word, as written (may carry "*language")
    const CBinStr* decoded = nullptr;  // of a word
};

// Calls piece for each piece of text in order. From each "=?" the scan looks for
// '?' followed by "Q?" or "B?" (a further "=?" met first makes the text so
// far plain); the word's text runs to the next "?=", else to the last '='
// of the rest, else to the end. Q words turn '_' into blanks and are decoded
// as quoted-printable, B words as base64.
void ForEachEncodedWordPiece(std::string_view text, const std::function<void(const EncodedWordPiece&)>& piece);

// Appends text to out with every encoded word (as ForEachEncodedWordPiece
// finds them) replaced by its decoded bytes; charsetOut, when given,
// receives the charset name of the last decoded word. When text holds an
// "=?", what was appended ends at its first NUL, as a header's text does.
// Returns out's new length.
int32_t DecodeEncodedWords(std::string_view text, CBinStr& out, CBinStr* charsetOut);

// text (UTF-8) as a header value: as it is when it is ASCII, else as UTF-8
// B encoded words of at most 45 bytes each, never cutting a character,
// joined by CR LF and a blank.
std::string EncodeHeaderWords(const std::string& text);
// text (UTF-8) as those encoded words whatever it holds, ASCII too: for a
// quoted parameter whose text may not stand there as it is.
std::string EncodedWords(const std::string& text);
