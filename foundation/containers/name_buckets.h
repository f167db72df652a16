// The bucket array shared by the name indexes (named lists, the plain hash
// table, the wildcard name index): a fixed number of buckets, each a list of
// item pointers in the order they were added; a name's bucket is its
// HashString. An item is any object with a char* name member. The buckets
// never delete items; their owners do.
#pragma once

#include "foundation/codecs/checksum.h"

#include <cstdint>
#include <memory>
#include <vector>

// Lower-cases the ASCII letters of a zero-terminated text in place.
void FoldNameInPlace(char* name);

// Compares two zero-terminated texts folding ASCII letters only.
bool NamesEqualNoCase(const char* a, const char* b);

template <class T>
class CNameBuckets {
public:
    // A bucket count of 0 would leave no bucket to choose; one is used instead.
    explicit CNameBuckets(uint32_t bucketCount)
        : count_(bucketCount ? bucketCount : 1), buckets_(new std::vector<T*>[count_])
    {
    }
    CNameBuckets(const CNameBuckets&) = delete;
    CNameBuckets& operator=(const CNameBuckets&) = delete;

    uint32_t BucketCount() const { return count_; }

    // The last item of the name's bucket whose name equals it ignoring case.
    T* Find(const char* name, int keepCase) const
    {
        if (!name || !*name)
            return nullptr;
        const std::vector<T*>& bucket = buckets_[HashString(name, keepCase, count_)];
        for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
            if (NamesEqualNoCase((*it)->name, name))
                return *it;
        return nullptr;
    }

    // Appends a named item to its bucket, folding its name first unless case
    // is kept; returns its position in the bucket.
    int Add(T* item, int keepCase)
    {
        if (!keepCase)
            FoldNameInPlace(item->name);
        std::vector<T*>& bucket = buckets_[HashString(item->name, keepCase, count_)];
        bucket.push_back(item);
        return static_cast<int>(bucket.size() - 1);
    }

    // Takes the first item of the name's bucket whose name equals it ignoring
    // case out of the bucket.
    T* Remove(const char* name, int keepCase)
    {
        if (!name)
            return nullptr;
        std::vector<T*>& bucket = buckets_[HashString(name, keepCase, count_)];
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
            if (NamesEqualNoCase((*it)->name, name)) {
                T* item = *it;
                bucket.erase(it);
                return item;
            }
        }
        return nullptr;
    }

    void DeleteAll()
    {
        for (uint32_t i = 0; i < count_; ++i) {
            for (T* item : buckets_[i])
                delete item;
            buckets_[i].clear();
        }
    }

    void RemoveAll()
    {
        for (uint32_t i = 0; i < count_; ++i)
            buckets_[i].clear();
    }

    // Calls visit(item) bucket by bucket, each bucket in the order of adding.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        for (uint32_t i = 0; i < count_; ++i)
            for (T* item : buckets_[i])
                visit(item);
    }

private:
    uint32_t count_;
    std::unique_ptr<std::vector<T*>[]> buckets_;
};
