// The words of the shape of a message's first lines, which mass mail and
// personal mail lay out differently.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <vector>

class CEmail;
class CSpamContext;

// The lines measured, and the line length above which a message is taken
// to have broken line wrapping.
inline constexpr size_t kLineTokenLines = 12;
inline constexpr uint32_t kLineTokenLongLine = 1022;

// The lengths of at most the first kLineTokenLines lines of text, cut at
// "--Original Message" (any case). A line ends at CR LF; blanks and tabs
// that begin a following line are not counted.
std::vector<uint32_t> MeasureFirstLines(const CStr& text);

// From the plain display text of the message: "xtwgxlerr" when a measured
// line is longer than kLineTokenLongLine, and the shape word
// (SpamShapeWord) of the lengths with trailing zeros dropped ("st_" for
// none), when there is one; each counted once in the message word table.
void AddLineTokens(CEmail& email, CSpamContext& context);
