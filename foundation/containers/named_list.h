// Named items and the lists that index them by name.
//
// CNamedItem is a heap copy of a name with an unowned data pointer. CHashItem
// adds the links of an ordered chain. CNameHash indexes named items in a fixed
// number of buckets (names folded to lower case unless keepCase is set) and
// owns what it indexes; CNamedList combines that index with a chain in the
// order of adding, and owns the items of its chain.
#pragma once

#include "foundation/containers/name_buckets.h"

#include <cstdint>

class CNamedItem {
public:
    char* name = nullptr;  // heap copy, may be null
    void* data = nullptr;  // not owned

    CNamedItem() = default;
    CNamedItem(const char* name, void* data);
    CNamedItem(const CNamedItem&) = delete;
    CNamedItem& operator=(const CNamedItem&) = delete;
    virtual ~CNamedItem();

    virtual void* GetData() const { return data; }
};

class CHashItem;

// Links of an item in a chain; they point at items, not at their links.
class CHashLink {
public:
    CHashItem* next = nullptr;
    CHashItem* prev = nullptr;

    // Joins the neighbours to each other and clears both links.
    void Unlink();

protected:
    ~CHashLink() = default;
};

class CHashItem : public CNamedItem, public CHashLink {
public:
    CHashItem(const char* name, void* data) : CNamedItem(name, data) {}

protected:
    CHashItem() = default;
};

// The item that CNamedList::Add creates.
class CHashDataItem : public CHashItem {
public:
    CHashDataItem() = default;
    CHashDataItem(const char* name, void* data) : CHashItem(name, data) {}
};

class CNameHash {
public:
    int keepCase = 0;  // owners that want case kept set it before adding

    explicit CNameHash(uint32_t bucketCount);
    CNameHash(const CNameHash&) = delete;
    CNameHash& operator=(const CNameHash&) = delete;
    // Deletes the items still in the buckets.
    virtual ~CNameHash();

    // The most recently added item whose name equals name ignoring case, among
    // those in name's bucket; null for a null or empty name.
    virtual CNamedItem* Find(const char* name) const;
    // Indexes the item and takes it over; its name is lower-cased in place
    // unless case is kept. An item without a name is neither indexed nor
    // taken over (result 0). Returns the position in the bucket.
    virtual int Add(CNamedItem* item);
    // Takes the earliest item of that name out of the index and hands it back.
    virtual CNamedItem* Remove(const char* name);
    virtual void DeleteAll();
    virtual void RemoveAll();

    uint32_t BucketCount() const { return buckets_.BucketCount(); }

    // Calls visit(CNamedItem*) bucket by bucket, each in the order of adding.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        buckets_.ForEach(visit);
    }

protected:
    // Bytes of the items' names plus perItem for each item in the buckets.
    int ItemBytes(int perItem) const;

private:
    CNameBuckets<CNamedItem> buckets_;
};

// An ordered chain of CHashItems; deleting the chain deletes its items.
class CHashChain {
public:
    CHashChain() = default;
    CHashChain(const CHashChain&) = delete;
    CHashChain& operator=(const CHashChain&) = delete;
    ~CHashChain();

    CHashItem* Head() const { return head_; }
    CHashItem* Tail() const { return tail_; }

    // Both leave an item that is already linked where it is.
    CHashItem* LinkLast(CHashItem* item);
    void LinkFirst(CHashItem* item);
    int Unlink(CHashItem* item);
    void DeleteAll();
    void UnlinkAll();

    // Whether the item sits in a chain (this one, as items live in one only).
    bool IsLinked(const CHashItem* item) const;

private:
    CHashItem* head_ = nullptr;
    CHashItem* tail_ = nullptr;
};

class CNamedList : public CNameHash {
public:
    explicit CNamedList(uint32_t bucketCount);
    ~CNamedList() override;

    using CNameHash::Add;

    // Every item in a named list's index is a CHashItem.
    CHashItem* Find(const char* name) const override;
    // Also unlinks the item; the caller owns it afterwards.
    CHashItem* Remove(const char* name) override;
    // Deletes the items of the chain; items only indexed are left alone.
    void DeleteAll() override;
    // Forgets every item without deleting; the caller owns them.
    void RemoveAll() override;

    // Indexes (index nonzero, named items only) and links (link nonzero) the
    // item, and counts it. An item already in the chain is left as it is.
    virtual void AddLast(CHashItem* item, int index = 1, int link = 1);
    virtual void AddFirst(CHashItem* item, int index = 1, int link = 1);
    virtual void RemoveAndDelete(const char* name);
    virtual CHashItem* GetHead() const { return chain_.Head(); }
    virtual CHashItem* GetTail() const { return chain_.Tail(); }
    // Creates a CHashDataItem, indexes it when named, links it last.
    virtual CHashItem* Add(const char* name, void* data);

    int32_t GetCount() const { return count_; }
    // Estimated bytes held: 32 + 28 per bucket + (25 + name length) per item.
    int MemoryUsed() const;

private:
    void AddLinked(CHashItem* item, int index, int link, bool atEnd);

    int32_t count_ = 0;
    CHashChain chain_;
};

// Runs add, find, remove and delete over a list of 1024 buckets; 0 when every
// step gave what it should, else the number of the failing step.
int NamedListSelfTest();
