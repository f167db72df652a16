#include "core/logs/log_to.h"

#include "core/logs/log.h"

#include <cstdarg>

void LogTo(CLog* log, int type, int level, const char* format, ...)
{
    if (!log || !log->Passes(type, level))
        return;
    va_list args;
    va_start(args, format);
    log->PrintfV(type, level, format, args);
    va_end(args);
}
