// One content of the single-instance file store during an operation: the
// source file's facts, the content's names and paths, and the instance
// records of its ".meta" side file, which this object reads and writes.
//
// ".meta" layout (UTF-8, CR LF line ends): the XML declaration; "<file"
// with chk, flg, size and ext, then ">"; per instance "<inst" with name,
// ctype, path, add, mod, acc, crt and flg, ">", a line end, the instance
// text, "</inst>" (the instance a write adds is followed by one more line
// end); "</file>". The text is escaped for XML (carriage returns as
// character references) so that any text reads back as it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Content flags.
enum : int32_t {
    kBinContentZipped = 1,
    kBinContentNoZip = 2,
    kBinContentNoLiveInstance = 4,
};
// Instance flags.
enum : int32_t {
    kBinInstanceRemoved = 4,
};

struct CBinStoreInstance {
    std::string name;    // the source file's name
    std::string ctype;   // content type
    std::string path;    // the source file's full path when added
    int64_t add = 0;     // when added; the rest are the source file's times
    int64_t mod = 0;
    int64_t acc = 0;
    int64_t crt = 0;
    int32_t flg = 0;
    std::string text;    // the caller's text, kept verbatim
};

class CBinStoreEntry {
public:
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
    int64_t created = 0;
    uint32_t checksum = 0;
    std::string extension;
    int32_t variant = 0;
    std::string contentType;
    std::string sourceName;
    std::string sourcePath;
    std::string contentName;   // without suffix
    std::string contentFolder; // ends with "/"
    std::string contentPath;
    std::string metaPath;
    int32_t flags = 0;
    int32_t current = -1;      // the instance an operation works on
    std::vector<CBinStoreInstance> instances;
    std::vector<int32_t> matches;   // filled by a search

    // Content folder, name, path and ".meta" path below root (ending "/")
    // from size, checksum, extension, variant and the zipped flag: folders
    // "%x" of the signed 32-bit size and checksum modulo 1024, the name
    // "%x_%x" of size and checksum with "_" and the extension part when
    // there is one.
    void BuildPaths(const std::string& root);
    // Takes size, checksum, extension and variant from a content name
    // ("%x_%x[_<extension part>]"); false when it is no such name.
    bool ParseContentName(const std::string& name);
    // Reads the ".meta" file with at most maxInstances instances (-1: all):
    // kStorageOk, kBinMissing, kBinBadMeta, or kBinNoInstance when it holds
    // none. Its chk, flg, size and ext replace this object's.
    int32_t ReadMeta(int32_t maxInstances);
    // Writes the ".meta" file whole through a temporary file renamed into
    // place, so it is never seen torn; newInstance is the index followed by
    // an empty line (-1: none). An old file is replaced only by a new one
    // already durable; the new name itself, and a first ".meta" file, are
    // made durable by the store's sync of the file and its folder.
    // kStorageOk or kBinFileFailed.
    int32_t WriteMeta(int32_t newInstance) const;
    // The live instances (not removed).
    int32_t LiveInstances() const;
};
