// The log that worker threads share: every operation runs under the log's
// own re-entrant lock.
#pragma once

#include "platform/critical_section.h"
#include "core/logs/log.h"

class CLockedLog : public CLog {
public:
    // Type names are always on.
    CLockedLog(const char* name, int pathFlag, int startEndLines);

    int Configure(CConfig* config, CXMLElement* root, const char* section) override;
    int Configure(CConfig* config, CXMLElement* root, const char* section, const char* prefix) override;
    void Write(int type, int level, const char* text) override;
    void PrintfStr(int type, int level, const char* format, const CBinStr& value) override;
    // Runs the flush check also for a line the filter drops.
    void PrintfV(int type, int level, const char* format, va_list args) override;
    void Flush(int force) override;
    void FlushDue() override;
    char* GetLog(int32_t maxLines, const char* filter) override;
    void Clear() override;
    int64_t GetMemoryUsage();

private:
    CCriticalSection lock;
};
