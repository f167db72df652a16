/*
 * Appends one line per query to a log file that must already exist; each line goes out in one
 * write and is flushed.
 */
#include "net/dns_trace_log.h"

#include <string>
#include <unistd.h>

CDNSTraceLog::CDNSTraceLog(const char* path)
{
    if (path && access(path, F_OK) == 0)
        file.reset(std::fopen(path, "ab"));
}

void CDNSTraceLog::Write(const char* label, const char* name)
{
    if (!file)
        return;
    std::string line = std::string(label) + (name ? name : "") + "\n";
    std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
}
