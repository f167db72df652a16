// Limits on the structure parsed from one message, so that a crafted message
// can exhaust neither the stack nor memory: multipart nesting and the number
// of parts. Parts beyond them are not parsed (their bytes stay in the body of
// the part above and are written back unchanged).
#pragma once

#include <cstdint>

struct MimeLimits {
    int32_t maxDepth = 100;     // levels of parts below the message
    int32_t maxParts = 10000;   // parts parsed below one message
};

// The process-wide limits, set from the configuration.
MimeLimits& MimeStructureLimits();
