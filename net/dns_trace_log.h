// The DNS trace log "logs/dnslookup.log": one line per query, the kind's
// label and the name, appended only when the file existed when the
// resolver set its servers.
#pragma once

#include <cstdio>
#include <memory>

class CDNSTraceLog {
public:
    // Opens path for appending when the file exists; otherwise the log
    // stays closed and writes nothing.
    explicit CDNSTraceLog(const char* path);

    int IsOpen() const { return file != nullptr; }
    // Appends label, name and LF as one write and flushes; any thread.
    void Write(const char* label, const char* name);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file;
};

inline constexpr const char kDNSTraceLogPath[] = "logs/dnslookup.log";
