// Listing folders beneath a confining folder: the folder is opened with
// openat2 beneath the root (no link followed, no step leading out) and its
// entries are looked at without following links, so that a walk of a tree
// never leaves it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// One entry of a folder. Links, devices, sockets and pipes are never listed.
struct BeneathEntry {
    std::string name;
    bool folder = false;  // else a regular file
    int64_t size = 0;
    time_t modified = 0;
};

// The folders and regular files of the folder relative (plain steps, or
// empty for root itself) beneath the folder open as root, sorted by name
// (byte order). false (errno set) when the folder cannot be opened or read.
bool ListBeneath(int root, std::string_view relative, std::vector<BeneathEntry>& entries);
