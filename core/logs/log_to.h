// A formatted line for a log that may be absent: the one way the components'
// helpers that hold a log they do not own write to it.
#pragma once

#include <cstdarg>

class CLog;

// Formats the line and adds it to log when log is set and lets a line of
// this type and level through (CLog::Passes); otherwise does nothing at all:
// no formatting, no flush check, and a shared log's lock is not taken.
void LogTo(CLog* log, int type, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
// LogTo with the arguments already gathered, for helpers with a format of
// their own.
void LogToV(CLog* log, int type, int level, const char* format, va_list args);
