// The bounded memory copies of a node's static files.
#include "webbase/static_file_cache.h"

#include <utility>

CStaticFileCache::Stamp CStaticFileCache::Stamp::Of(const struct stat& info)
{
    return Stamp{info.st_dev, info.st_ino, info.st_mtim, static_cast<int64_t>(info.st_size)};
}

bool CStaticFileCache::Stamp::operator==(const Stamp& other) const
{
    // timespec has no comparison of its own, so seconds and nanoseconds are compared one by one.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

const CStaticFileCache::Entry* CStaticFileCache::Find(const std::string& path, const Stamp& stamp)
{
    auto found = entries.find(path);
    if (found == entries.end())
        return nullptr;
    const Entry& entry = found->second.entry;
    if (!(entry.stamp == stamp))
        return nullptr;
    // splice moves the list node without copying it, so the iterator kept in the slot stays valid.
    order.splice(order.begin(), order, found->second.place);
    return &entry;
}

void CStaticFileCache::Store(const std::string& path, std::string content, const Stamp& stamp)
{
    // The old copy goes first, so its bytes are not counted twice; it is gone even when the new
    // content turns out too large to keep.
    Remove(path);
    const auto size = static_cast<int64_t>(content.size());
    if (size > maxBytes)
        return;
    order.push_front(path);
    Slot slot{Entry{std::move(content), stamp}, order.begin()};
    slot.entry.stamp.size = size;
    entries.emplace(path, std::move(slot));
    bytesHeld += size;
    Trim();
}

void CStaticFileCache::Remove(const std::string& path)
{
    auto found = entries.find(path);
    if (found == entries.end())
        return;
    bytesHeld -= static_cast<int64_t>(found->second.entry.content.size());
    // Trim passes a reference to the very string this erases, so path must not be read from here
    // on; the map entry goes by iterator.
    order.erase(found->second.place);
    entries.erase(found);
}

void CStaticFileCache::SetMaxBytes(int64_t bytes)
{
    maxBytes = bytes < 0 ? 0 : bytes;
    Trim();
}

void CStaticFileCache::Trim()
{
    while (bytesHeld > maxBytes && !order.empty())
        Remove(order.back());
}
