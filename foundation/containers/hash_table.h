// The plain hash table of named items: names compared and hashed without
// regard to case, duplicates kept side by side, items owned by the table.
// Items are CNamedItems (or derived types, such as the word sets' items).
#pragma once

#include "foundation/containers/named_list.h"

// The index that holds the table's state.
using CHashTableBase = CNameHash;

// The table's own item: a name and a value pointer that it does not own.
class CHashValueItem : public CNamedItem {
public:
    CHashValueItem(const char* name, void* value) : CNamedItem(name, value) {}

    virtual void* GetValue() const { return data; }
};

class CHashTable : public CHashTableBase {
public:
    explicit CHashTable(uint32_t bucketCount) : CHashTableBase(bucketCount) {}

    // Adds an item holding a copy of name and the value; null (nothing added)
    // for a null name.
    virtual CHashValueItem* AddPair(const char* name, void* value);

    // Estimated bytes held: 16 + 28 per bucket + (13 + name length) per item.
    int MemoryUsed() const;
};
