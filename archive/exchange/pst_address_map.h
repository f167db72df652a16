// The PST address map: text replacements ("key->value" lines of
// "data/pstscan/addrmap.dat") applied to the header of every message
// extracted from a PST file, so that internal Exchange addresses become SMTP
// addresses before the message is archived. Keys match without regard to
// case. Owned by one import; not shared between threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CPstAddressMap {
public:
    static constexpr const char* kDefaultPath = "data/pstscan/addrmap.dat";

    explicit CPstAddressMap(std::string path = kDefaultPath);

    // Reads the file again (its folder is made when missing; a missing file
    // leaves the map empty). Per line, split at the first "->": a value
    // equal to its key is passed over; a key seen before keeps its value when
    // that is a valid address or equals the new one without regard to case,
    // else takes the new one. An empty value deletes the key where applied.
    // Lines end with LF or CR LF; a line without "->" or without a key is
    // passed over. Returns 1.
    int Load();
    // Replaces every key by its value, without regard to case, in the header
    // of message (up to its end; the whole text when it has none); the body
    // stays as it is. Returns the number of replacements.
    int Apply(std::string& message) const;
    // 1 when key has an entry with a value that is not empty.
    int Contains(std::string_view key) const;
    // Adds the entry unless key is present.
    void Add(std::string_view key, std::string_view value);
    // Writes every entry as "key->value" and LF, replacing the file at once
    // (a crash leaves the old file or the new one). 1 when written.
    int Save() const;

    size_t Count() const { return entries.size(); }

private:
    std::string path;
    std::vector<std::pair<std::string, std::string>> entries;  // in the order first seen
    std::unordered_map<std::string, size_t> byKey;              // lower-cased key -> entry
};
