/*
 * Formats notices of the lower libraries and hands them to one process-wide sink that can be
 * swapped atomically.
 */
#include "foundation/system/notice.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Process-wide: where the lower libraries' notices go; atomic, set by the application.
std::atomic<CNoticeSink*> g_noticeSink{nullptr};
}

CNoticeSink* SetNoticeSink(CNoticeSink* sink)
{
    return g_noticeSink.exchange(sink);
}

void WriteNotice(int level, const char* format, ...)
{
    CNoticeSink* sink = g_noticeSink.load();
    // Leaves before the formatting work when nobody would receive the text.
    if (!sink && level != kNoticeError)
        return;
    // A longer text is cut to 1023 bytes and its null.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (sink)
        sink->WriteNotice(level, text);
    else
        std::fprintf(stderr, "%s\n", text);
}
