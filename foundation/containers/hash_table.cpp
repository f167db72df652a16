// The plain hash table of named items.
#include "foundation/containers/hash_table.h"

CHashValueItem* CHashTable::AddPair(const char* name, void* value)
{
    // The table ignores items without a name, so such an item would leak.
    if (!name)
        return nullptr;
    CHashValueItem* item = new CHashValueItem(name, value);
    if (!item->name) {
        delete item;
        return nullptr;
    }
    Add(item);
    return item;
}

int CHashTable::MemoryUsed() const
{
    return 16 + 28 * static_cast<int>(BucketCount()) + ItemBytes(13);
}
