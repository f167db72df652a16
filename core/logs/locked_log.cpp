/*
 * Lets threads share one log by holding its lock while the base class does the work. A line's
 * formatting, the flush and any rotation thus finish before another thread's call starts. Printf
 * is covered without an override, as the base version goes through PrintfV.
 */
#include "core/logs/locked_log.h"

#include "platform/single_lock.h"

CLockedLog::CLockedLog(const char* name, int pathFlag, int startEndLines) : CLog(name, pathFlag, startEndLines, 1) {}

int CLockedLog::Configure(CConfig* config, CXMLElement* root, const char* section)
{
    CSingleLock hold(&lock, 1);
    return CLog::Configure(config, root, section);
}

int CLockedLog::Configure(CConfig* config, CXMLElement* root, const char* section, const char* prefix)
{
    CSingleLock hold(&lock, 1);
    return CLog::Configure(config, root, section, prefix);
}

void CLockedLog::Write(int type, int level, const char* text)
{
    CSingleLock hold(&lock, 1);
    CLog::Write(type, level, text);
}

void CLockedLog::PrintfStr(int type, int level, const char* format, const CBinStr& value)
{
    // The base version reaches PrintfV below, which locks again on the same thread, so the lock
    // must be re-entrant.
    CSingleLock hold(&lock, 1);
    CLog::PrintfStr(type, level, format, value);
}

void CLockedLog::PrintfV(int type, int level, const char* format, va_list args)
{
    CSingleLock hold(&lock, 1);
    // Read under the lock, so that lines enter the buffer in time order.
    time_t now = Now();
    if (Passes(type, level))
        AddFormattedLine(type, format, args, now);
    FlushCheck(level == kLogCritical, now);
}

void CLockedLog::Flush(int force)
{
    CSingleLock hold(&lock, 1);
    CLog::Flush(force);
}

void CLockedLog::FlushDue()
{
    CSingleLock hold(&lock, 1);
    CLog::FlushDue();
}

char* CLockedLog::GetLog(int32_t maxLines, const char* filter)
{
    CSingleLock hold(&lock, 1);
    return CLog::GetLog(maxLines, filter);
}

void CLockedLog::Clear()
{
    CSingleLock hold(&lock, 1);
    CLog::Clear();
}

int64_t CLockedLog::GetMemoryUsage()
{
    CSingleLock hold(&lock, 1);
    return CLog::GetMemoryUsage();
}
