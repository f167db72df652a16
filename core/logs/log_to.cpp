/*
 * Both entry points meet in LogToV, whose null and filter tests precede any formatting; LogTo only
 * gathers its arguments.
 */
#include "core/logs/log_to.h"

#include "core/logs/log.h"

#include <cstdarg>

void LogTo(CLog* log, int type, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogToV(log, type, level, format, args);
    va_end(args);
}

void LogToV(CLog* log, int type, int level, const char* format, va_list args)
{
    if (log && log->Passes(type, level))
        log->PrintfV(type, level, format, args);
}
