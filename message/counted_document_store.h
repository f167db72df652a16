// A document store that keeps its document count and byte total, with an
// optional limit on the count.
#pragma once

#include "message/document_store.h"

#include <atomic>

class CCountedDocumentStore : public CDocumentStore {
public:
    using CDocumentStore::CDocumentStore;

    int32_t maxCount = 0;  // -1: no limit

    // Counts document in: count + 1, total + its size; kDocumentStoreOk.
    int Store(CStoredDocument* document) override { return CountAdd(document); }
    // Counts document out: count - 1, total - its size; kDocumentStoreOk.
    int Remove(CStoredDocument* document) override { return CountRemove(document); }
    // True when maxCount is -1 or the count is below it.
    bool HasRoom() override { return maxCount == -1 || count_ < maxCount; }
    int ResetCounts() override;
    // target's Store of document, then this store's Remove of it:
    // kDocumentStoreOk when both are given and the target stored it, else
    // kDocumentStoreFailed with nothing removed here.
    int Move(CStoredDocument* document, CDocumentStore* target) override;

    int32_t GetCount() override { return count_; }
    int32_t AddToCount(int32_t n) override;
    int64_t AddToTotal(int64_t n) override;
    int64_t GetTotal() const { return total_; }
    virtual void SetCount(int32_t n) { count_ = n; }
    virtual int32_t SubtractFromCount(int32_t n);
    virtual void ClearCounts();

protected:
    // The counting that derived stores call by name around their own work.
    int CountAdd(CStoredDocument* document);
    int CountRemove(CStoredDocument* document);

private:
    // Read without the owner's lock (a store's count is looked at by the
    // threads that use it), so kept atomic.
    std::atomic<int32_t> count_{0};
    std::atomic<int64_t> total_{0};
};
