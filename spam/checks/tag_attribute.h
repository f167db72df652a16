// Reading one attribute of a tag in the HTML a spam check looks at, where a
// quoted-printable "=3D" may stand for the '='.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// The value of attribute name (without regard to case) among the length
// bytes of tag, which may write "=3D" for '=' and quote the value with
// double or single quotes; empty when the tag has no such attribute. Reads
// no byte outside the tag.
CStr SpamTagAttribute(const char* tag, int32_t length, const char* name);
