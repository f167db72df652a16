// Scanners for tags inside markup that is not parsed as a whole: finding
// each image tag of a page and reading one attribute of it.
#pragma once

#include <cstdint>

// Finds tag (for example "<IMG", without regard to case) directly followed by
// a blank, CR, LF, TAB, a double, single or back quote, the byte 0x92 or '>',
// with endText (for example ">") starting and ending within the next 512
// bytes. True with *start just after the tag text and *end at the end text;
// false with both null when the buffer holds no such tag.
bool FindTagAndText(const char* buffer, int32_t length, int32_t tagLength, const char* tag,
                    int32_t endLength, const char* endText, const char** start, const char** end);

// The value of the attribute name=value (name without regard to case, blanks
// allowed around '=') among the length bytes of a tag, as a malloc'd copy the
// caller frees; null when the tag has no such attribute. A value opening with
// one of quotes ends at the same quote; any other value ends at a byte of
// terminators or at the end of the tag.
char* GetTagAttribute(const char* tag, int32_t length, const char* name, const char* quotes,
                      const char* terminators);
