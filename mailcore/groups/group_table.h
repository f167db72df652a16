// The groups and their aliases by name: 1024 buckets chosen by the name's
// hash without case, each in the order of adding; names are lower-cased on
// entry and found without case.
#pragma once

#include "mailcore/groups/group.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGroupTable {
public:
    static constexpr uint32_t kBuckets = 1024;

    // One name in the table: a group, or an alias standing for one.
    struct Item {
        std::string name;  // lower-cased
        CGroup* group = nullptr;
        bool alias = false;
    };

    CGroupTable();

    // Takes the group and files it under its address.
    CGroup* Add(std::unique_ptr<CGroup> group);
    // Files name as an alias of group (owned by the table).
    void AddAlias(const std::string& name, CGroup* group);
    // The item named name (any case), or null.
    const Item* Find(const std::string& name) const;
    // The group named name itself (not an alias), or null.
    CGroup* FindGroup(const std::string& name) const;

    // Every item, bucket by bucket, each bucket in the order added.
    template <class Visit>
    const Item* FirstWhere(Visit&& visit) const
    {
        for (const auto& bucket : buckets_)
            for (const Item& item : bucket)
                if (visit(item))
                    return &item;
        return nullptr;
    }
    const std::vector<std::unique_ptr<CGroup>>& Groups() const { return groups_; }

private:
    std::vector<std::unique_ptr<CGroup>> groups_;
    std::vector<std::vector<Item>> buckets_;
};
