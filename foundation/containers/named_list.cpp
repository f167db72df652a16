// Named items, the name index and the ordered named list.
#include "foundation/containers/named_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The item keeps its own copy of the name, while data is stored as the bare pointer and not freed
// by the destructor.
CNamedItem::CNamedItem(const char* itemName, void* itemData) : data(itemData)
{
    if (itemName)
        name = strdup(itemName);
}

CNamedItem::~CNamedItem()
{
    std::free(name);
    name = nullptr;
}

// Joins the neighbours but knows nothing of a chain's head and tail; CHashChain::Unlink moves
// those first, while next and prev are still set.
void CHashLink::Unlink()
{
    if (prev)
        prev->next = next;
    if (next)
        next->prev = prev;
    next = nullptr;
    prev = nullptr;
}

CNameHash::CNameHash(uint32_t bucketCount) : buckets_(bucketCount) {}

CNameHash::~CNameHash()
{
    buckets_.DeleteAll();
}

CNamedItem* CNameHash::Find(const char* name) const
{
    return buckets_.Find(name, keepCase);
}

int CNameHash::Add(CNamedItem* item)
{
    if (!item || !item->name)
        return 0;
    return buckets_.Add(item, keepCase);
}

CNamedItem* CNameHash::Remove(const char* name)
{
    return buckets_.Remove(name, keepCase);
}

void CNameHash::DeleteAll()
{
    buckets_.DeleteAll();
}

void CNameHash::RemoveAll()
{
    buckets_.RemoveAll();
}

int CNameHash::ItemBytes(int perItem) const
{
    int bytes = 0;
    // strlen can rely on a name, since Add turns nameless items away; items that were never
    // indexed are not measured.
    buckets_.ForEach([&](const CNamedItem* item) { bytes += perItem + static_cast<int>(std::strlen(item->name)); });
    return bytes;
}

CHashChain::~CHashChain()
{
    DeleteAll();
}

bool CHashChain::IsLinked(const CHashItem* item) const
{
    // A chain's only item has no neighbours, so it is recognised by being head and tail.
    return item == head_ || item == tail_ || item->next || item->prev;
}

CHashItem* CHashChain::LinkLast(CHashItem* item)
{
    if (IsLinked(item))
        return item;
    if (tail_) {
        tail_->next = item;
        item->prev = tail_;
    }
    tail_ = item;
    if (!head_)
        head_ = item;
    return item;
}

void CHashChain::LinkFirst(CHashItem* item)
{
    if (IsLinked(item))
        return;
    if (head_) {
        item->next = head_;
        head_->prev = item;
    }
    head_ = item;
    if (!tail_)
        tail_ = item;
}

int CHashChain::Unlink(CHashItem* item)
{
    if (!item)
        return 0;
    if (item == head_)
        head_ = item->next;
    if (item == tail_)
        tail_ = item->prev;
    item->CHashLink::Unlink();
    return 1;
}

void CHashChain::DeleteAll()
{
    CHashItem* item = head_;
    head_ = tail_ = nullptr;
    while (item) {
        // The successor is read before the delete takes the link away.
        CHashItem* next = item->next;
        delete item;
        item = next;
    }
}

void CHashChain::UnlinkAll()
{
    CHashItem* item = head_;
    head_ = tail_ = nullptr;
    while (item) {
        CHashItem* next = item->next;
        item->next = item->prev = nullptr;
        item = next;
    }
}

CNamedList::CNamedList(uint32_t bucketCount) : CNameHash(bucketCount) {}

// Both structures must be emptied here: otherwise chain_ would delete its items and the base
// destructor would then delete the same ones through the buckets.
CNamedList::~CNamedList()
{
    DeleteAll();
}

CHashItem* CNamedList::Find(const char* name) const
{
    return static_cast<CHashItem*>(CNameHash::Find(name));
}

// Among equal names this takes the one added first, whereas Find returns the one added last. An
// item that is in the index but not in the chain passes through Unlink unchanged.
CHashItem* CNamedList::Remove(const char* name)
{
    CHashItem* item = static_cast<CHashItem*>(CNameHash::Remove(name));
    if (item) {
        chain_.Unlink(item);
        --count_;
    }
    return item;
}

void CNamedList::RemoveAndDelete(const char* name)
{
    delete Remove(name);
}

// The chain does the deleting and the buckets only forget their pointers, so an item in both is
// deleted once. An item added with link 0 is forgotten, not deleted.
void CNamedList::DeleteAll()
{
    chain_.DeleteAll();
    CNameHash::RemoveAll();
    count_ = 0;
}

void CNamedList::RemoveAll()
{
    chain_.UnlinkAll();
    CNameHash::RemoveAll();
    count_ = 0;
}

// Indexing and linking are independent, but the item is counted either way. A nameless item can be
// linked though not indexed, so Find and Remove cannot reach it.
void CNamedList::AddLinked(CHashItem* item, int index, int link, bool atEnd)
{
    // Adding an item twice would index and count it twice and could leave the
    // index pointing at it after it was removed and deleted.
    if (!item || chain_.IsLinked(item))
        return;
    if (index && item->name)
        CNameHash::Add(item);
    if (link) {
        if (atEnd)
            chain_.LinkLast(item);
        else
            chain_.LinkFirst(item);
    }
    ++count_;
}

void CNamedList::AddLast(CHashItem* item, int index, int link)
{
    AddLinked(item, index, link, true);
}

void CNamedList::AddFirst(CHashItem* item, int index, int link)
{
    AddLinked(item, index, link, false);
}

CHashItem* CNamedList::Add(const char* name, void* data)
{
    CHashItem* item = new CHashDataItem(name, data);
    AddLast(item);
    return item;
}

int CNamedList::MemoryUsed() const
{
    return 32 + 28 * static_cast<int>(BucketCount()) + ItemBytes(25);
}

// Returns 0 on success or the number of the step that failed.
int NamedListSelfTest()
{
    CNamedList list(1024);
    char name[16];
    for (int i = 1; i <= 10; ++i) {
        std::snprintf(name, sizeof name, "test%d", i);
        list.Add(name, nullptr);
    }
    for (const char* extra : {"testa", "testb", "testc"})
        list.Add(extra, nullptr);
    if (list.GetCount() != 13)
        return 1;
    // Upper-case lookups must find the names that were added in lower case.
    for (int i = 1; i <= 10; ++i) {
        std::snprintf(name, sizeof name, "TEST%d", i);
        CHashItem* item = list.Find(name);
        if (!item || !NamesEqualNoCase(item->name, name))
            return 2;
    }
    CHashItem* removed = list.Remove("testb");
    if (!removed || list.Find("testb") || list.GetCount() != 12)
        return 3;
    // Remove handed the item over, so it is deleted here.
    delete removed;
    list.RemoveAndDelete("test5");
    if (list.Find("test5") || list.GetCount() != 11)
        return 4;
    list.DeleteAll();
    if (list.GetCount() != 0 || list.GetHead() || list.Find("testa"))
        return 5;
    return 0;
}
