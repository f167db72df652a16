// The configuration descriptor is kept as readable XML, one file per
// configuration section (config/descriptor/ in the source tree); the build
// joins the files into the one document the service reads.
#pragma once

#include <cstdint>

class CStr;

// The name of the source file that holds the shared parameters ("types").
inline constexpr const char* kDescriptorTypesFile = "types.xml";

// Appends the descriptor document built from the source files, in the order
// given: every file's content, less its XML declaration, inside "config",
// except the types file, which follows "config". 0, or kCoreFailed when a file cannot
// be read or is empty (its path is then put in error, when given).
int32_t AssembleDescriptor(int count, const char* const* files, CStr& out, CStr* error);
