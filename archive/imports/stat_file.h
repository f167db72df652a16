// An import's memory of one mailbox (or PST file): when the mailbox was
// last imported completely, and per folder how far its import got. The
// file "<dataDir>/<mailbox as a safe file name, '@' as '_'>.stat" holds
// that time as a little-endian 32-bit integer, then "folder:time" lines
// joined by LF (no LF after the last). An import that remembers messages by
// name adds a line per folder "/<folder>:<name>/<name>...", folder and names
// percent-encoded (URLEncode), which no folder line begins like. It is
// always replaced whole through the atomic file writer, so a crash leaves
// the old file or the new one.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

class CStatFile {
public:
    int32_t completed = 0;  // time of the last complete import; 0: never, or interrupted
    time_t modified = 0;    // the file's modification time when loaded; 0: no file

    // The state of mailbox kept in folder dir: the name is remembered, the
    // lines emptied, then the file read when it exists. 1 when it existed,
    // else 0 (completed 0, no lines).
    int Load(const std::string& dir, const std::string& mailbox);
    // The value of key's line, "key:value" with a decimal value, the first
    // there is; 0 when there is none. The whole key matches: a line of a
    // longer name that begins with "key:" ("key:more:5") is not key's.
    int64_t Lookup(const std::string& key) const;
    // key's line becomes "key:value", or is appended.
    void Update(const std::string& key, int64_t value);
    // The names kept for key into names (emptied first); false when the file
    // keeps no names line for key.
    bool LookupNames(const std::string& key, std::set<std::string>& names) const;
    // The names line of key comes to hold names (also when there are none),
    // or is appended.
    void UpdateNames(const std::string& key, const std::set<std::string>& names);
    // Writes the file whole; false (the old file kept) when it cannot.
    bool Save();

    const std::string& GetName() const { return name; }
    const std::string& GetPath() const { return path; }
    const std::vector<std::string>& Lines() const { return lines; }
    // The file of mailbox in dir.
    static std::string PathFor(const std::string& dir, const std::string& mailbox);

private:
    std::string name;
    std::string path;
    std::vector<std::string> lines;
};
