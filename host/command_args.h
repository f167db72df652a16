// Reading the command line: arguments by position, options that carry
// their value in the same argument ("-hostname:port") and options followed
// by their value in the next argument ("-url http://...").
#pragma once

#include <cstdint>

class CStr;
class CSZList;

// The argument at index, or null past the end.
const char* ArgumentAt(const CSZList* arguments, int32_t index);
// The text after prefix of the first argument (from index 2 on) that begins
// with it, exact case; null when none does.
const char* ArgumentAfterPrefix(const CSZList* arguments, const char* prefix);
// The argument that follows the first argument equal to name (exact case,
// from index 1 on); null when name is missing or last.
const char* ValueAfterOption(const CSZList* arguments, const char* name);
// Whether an argument from index 1 on equals name (exact case).
bool HasOption(const CSZList* arguments, const char* name);

