// The process-wide MIME structure limits.
#include "message/mime_limits.h"

MimeLimits& MimeStructureLimits()
{
    static MimeLimits limits;
    return limits;
}
