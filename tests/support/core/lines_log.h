// A log that keeps the lines that pass its filter instead of writing a file,
// for tests that check what a component logged. Writes and Has may come from
// different threads; lines is read directly only once the writers are done.
#pragma once

#include "core/logs/log.h"
#include "foundation/text/binstr.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

class LinesLog : public CLog {
public:
    std::vector<std::string> lines;

    explicit LinesLog(const char* name = "testlog", int level = kLogConfig) : CLog(name, 0, 0, 0)
    {
        SetLevel(level);
    }

    void Write(int type, int level, const char* text) override
    {
        if (!Passes(type, level))
            return;
        std::lock_guard<std::mutex> guard(linesMutex);
        lines.emplace_back(text ? text : "");
    }
    void PrintfV(int type, int level, const char* format, va_list args) override
    {
        CStr text;
        text.FormatV(format, args);
        Write(type, level, text.data);
    }
    // How many lines are line.
    size_t Count(const std::string& line) const
    {
        std::lock_guard<std::mutex> guard(linesMutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    bool Has(const std::string& line) const
    {
        std::lock_guard<std::mutex> guard(linesMutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    mutable std::mutex linesMutex;
};
