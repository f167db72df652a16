// The memory copies of the static files a page-tree node serves: by path,
// each with the file's identity, modification time and size when it was
// read, under a bound on the bytes held. A file that is missing leaves no
// entry.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>

class CStaticFileCache {
public:
    static constexpr int64_t kDefaultMaxBytes = 16 * 1024 * 1024;

    // What a copy is judged by: the file's device and inode (a file put in
    // place of another is another file, whatever its time), its
    // modification time and its size.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        int64_t size = 0;

        // The stamp of a file as stat(2) describes it.
        static Stamp Of(const struct stat& info);
        bool operator==(const Stamp& other) const;
    };

    // The file's content as last read, and what it was read at.
    struct Entry {
        std::string content;
        Stamp stamp;
    };

    explicit CStaticFileCache(int64_t maxBytes = kDefaultMaxBytes) : maxBytes(maxBytes) {}

    // The entry of path while it was read from the file of exactly that
    // stamp (so a changed or replaced file is never answered from memory);
    // null otherwise. A hit makes the entry the most recently used.
    const Entry* Find(const std::string& path, const Stamp& stamp);
    // Keeps content as path's copy of the file of that stamp, replacing an
    // older one; the size kept is the content's (so a file that grew or
    // shrank while it was read is read again). The least recently used
    // entries go while the bytes held pass the bound. A content larger than
    // the bound itself is not kept.
    void Store(const std::string& path, std::string content, const Stamp& stamp);
    void Remove(const std::string& path);
    // A new bound; entries go until the bytes held fit.
    void SetMaxBytes(int64_t bytes);

    int64_t BytesHeld() const { return bytesHeld; }
    size_t Count() const { return entries.size(); }

private:
    using Order = std::list<std::string>;  // most recently used first
    struct Slot {
        Entry entry;
        Order::iterator place;
    };

    void Trim();

    int64_t maxBytes;
    int64_t bytesHeld = 0;
    Order order;
    std::unordered_map<std::string, Slot> entries;
};
