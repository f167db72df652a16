// The bounded memory copies of a node's static files.
#include "webbase/static_file_cache.h"

#include <utility>

const CStaticFileCache::Entry* CStaticFileCache::Find(const std::string& path, const timespec& modified, int64_t size)
{
    auto found = entries.find(path);
    if (found == entries.end())
        return nullptr;
    const Entry& entry = found->second.entry;
    if (entry.size != size || entry.modified.tv_sec != modified.tv_sec || entry.modified.tv_nsec != modified.tv_nsec)
        return nullptr;
    order.splice(order.begin(), order, found->second.place);
    return &entry;
}

void CStaticFileCache::Store(const std::string& path, std::string content, const timespec& modified)
{
    Remove(path);
    const auto size = static_cast<int64_t>(content.size());
    if (size > maxBytes)
        return;
    order.push_front(path);
    Slot slot{Entry{std::move(content), modified, size}, order.begin()};
    entries.emplace(path, std::move(slot));
    bytesHeld += size;
    Trim();
}

void CStaticFileCache::Remove(const std::string& path)
{
    auto found = entries.find(path);
    if (found == entries.end())
        return;
    bytesHeld -= found->second.entry.size;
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
