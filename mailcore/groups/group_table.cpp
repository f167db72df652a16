/*
 * Finds groups by address or alias through hash buckets, without regard to case: names are lowered
 * both when stored and when looked up. The table owns the groups, while bucket items only point to
 * them, so an alias must not outlive its group.
 */
#include "mailcore/groups/group_table.h"

#include "foundation/text/ascii_case.h"

#include "foundation/codecs/checksum.h"

namespace {

uint32_t BucketOf(const std::string& lowered)
{
    return HashString(lowered.c_str(), 0, CGroupTable::kBuckets);
}

}  // namespace

CGroupTable::CGroupTable() : buckets_(kBuckets) {}

// The returned pointer stays good when groups_ grows, because only the owning pointers move.
CGroup* CGroupTable::Add(std::unique_ptr<CGroup> group)
{
    CGroup* kept = group.get();
    const std::string name = AsciiLowerCopy(kept->address);
    buckets_[BucketOf(name)].push_back(Item{name, kept, false});
    groups_.push_back(std::move(group));
    return kept;
}

void CGroupTable::AddAlias(const std::string& name, CGroup* group)
{
    const std::string lowered = AsciiLowerCopy(name);
    if (!lowered.empty())
        buckets_[BucketOf(lowered)].push_back(Item{lowered, group, true});
}

const CGroupTable::Item* CGroupTable::Find(const std::string& name) const
{
    const std::string lowered = AsciiLowerCopy(name);
    for (const Item& item : buckets_[BucketOf(lowered)])
        if (item.name == lowered)
            return &item;
    return nullptr;
}

// A name whose first entry is an alias gives null here; Find returns aliases as well.
CGroup* CGroupTable::FindGroup(const std::string& name) const
{
    const Item* item = Find(name);
    return item && !item->alias ? item->group : nullptr;
}
