// The body of a local add: "file=" and a %XX-encoded absolute path, then
// "&", once per file. Both sides use it: the client to write the list, the
// store to read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Results of ParseArchiveAddList.
enum ArchiveAddListResult : int {
    kArchiveAddListOk = 0,
    kArchiveAddListTooMany = -1,  // more than kArchiveMaxAddFiles files
    kArchiveAddListTooLong = -2,  // the body is longer than kArchiveMaxAddBody
};

struct ArchiveAddPath {
    std::string path;   // decoded, '\' turned into '/'
    bool valid = true;  // false: a bad escape, a NUL, empty or too long
};

// Reads every "file=" item of body in order; other items are skipped. '+'
// stays as it is (the client escapes what it must). An invalid item is kept
// with valid false, so that the store can refuse it by name.
int ParseArchiveAddList(std::string_view body, std::vector<ArchiveAddPath>& files);

// The body that names paths (each as EncodeArchivePath writes it).
std::string FormatArchiveAddList(const std::vector<std::string>& paths);

// A path as an add list names it: every byte outside [A-Za-z0-9/._-] as
// %XX.
std::string EncodeArchivePath(std::string_view path);
// The path of such a value, '\' read as '/'; not valid for a bad escape, a
// NUL, nothing or more than kArchiveMaxPathBytes.
ArchiveAddPath DecodeArchivePath(std::string_view value);
