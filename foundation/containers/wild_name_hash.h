// A hash index of named items whose names may also be wildcard patterns.
//
// Plain names are found through their bucket. Once the owner enables
// patterns, items whose names hold '*' or '?' go to a separate list that a
// lookup walks, in order, when no exact name matches; so "*@example.com"
// answers for every address of that domain. Without patterns enabled such
// names are plain names. T is any type with a char* name member and a
// virtual destructor; the index owns its items.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/name_buckets.h"
#include "foundation/rules/wildmatch.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

template <class T>
class CWildNameHash {
public:
    // 0: names are stored lower-cased, hashed and matched without regard to case.
    int caseSensitive = 0;

    explicit CWildNameHash(uint32_t bucketCount) : buckets_(bucketCount) {}
    CWildNameHash(const CWildNameHash&) = delete;
    CWildNameHash& operator=(const CWildNameHash&) = delete;

    virtual ~CWildNameHash()
    {
        buckets_.DeleteAll();
        DeletePatterns();
    }

    // The latest item of that exact name (ignoring case), else the first
    // pattern in list order that matches the whole name; null for a null or
    // empty name.
    virtual T* Find(const char* name) const
    {
        if (!name || !*name)
            return nullptr;
        if (T* item = buckets_.Find(name, caseSensitive))
            return item;
        if (patterns_) {
            for (T* item : *patterns_)
                if (WildMatchAll(item->name, name, caseSensitive))
                    return item;
        }
        return nullptr;
    }

    // Takes the item over; false (and not taken) when it has no name.
    virtual bool Add(T* item)
    {
        if (!item || !item->name)
            return false;
        if (patterns_ && IsPattern(item->name)) {
            if (!caseSensitive)
                FoldNameInPlace(item->name);
            patterns_->push_back(item);
        } else {
            buckets_.Add(item, caseSensitive);
        }
        return true;
    }

    // Takes the earliest item of that name out and hands it back: a pattern
    // item when the name is a pattern stored as such, else a plain item.
    virtual T* Remove(const char* name)
    {
        if (!name)
            return nullptr;
        if (patterns_ && IsPattern(name)) {
            for (auto it = patterns_->begin(); it != patterns_->end(); ++it) {
                const char* stored = (*it)->name;
                if (caseSensitive ? std::strcmp(stored, name) == 0 : NamesEqualNoCase(stored, name)) {
                    T* item = *it;
                    patterns_->erase(it);
                    return item;
                }
            }
        }
        return buckets_.Remove(name, caseSensitive);
    }

    // Deletes every item; patterns stay enabled.
    virtual void Clear()
    {
        buckets_.DeleteAll();
        DeletePatterns();
    }

    // A nonzero flag creates the pattern list (once); zero leaves it as it is.
    void EnablePatterns(int flag)
    {
        if (flag && !patterns_)
            patterns_ = std::make_unique<std::vector<T*>>();
    }

    bool PatternsEnabled() const { return patterns_ != nullptr; }

    // Calls visit(T*) bucket by bucket, each in the order of adding, then for
    // the patterns in list order.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        buckets_.ForEach(visit);
        if (patterns_) {
            for (T* item : *patterns_)
                visit(item);
        }
    }

    // Appends every item's name followed by separator, in ForEach order.
    void AppendNames(CStr* text, const char* separator) const
    {
        ForEach([&](const T* item) {
            text->AppendSz(item->name);
            text->AppendSz(separator);
        });
    }

private:
    static bool IsPattern(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

    void DeletePatterns()
    {
        if (!patterns_)
            return;
        for (T* item : *patterns_)
            delete item;
        patterns_->clear();
    }

    CNameBuckets<T> buckets_;
    std::unique_ptr<std::vector<T*>> patterns_;
};
