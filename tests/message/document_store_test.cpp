// The counting document store: what Take, Store, Remove and Move do to the
// counts, over a small store that keeps plain text documents in memory.
#include "message/counted_document_store.h"

#include "foundation/files/plain_text_document.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// Current time for the stores in this test, shared by the tests and kept from one to the next, so
// a test that checks a change time sets this first.
time_t g_now = 1000;
time_t TestClock()
{
    return g_now;
}

std::unique_ptr<CPlainTextDocument> TextDocument(const char* text)
{
    auto document = std::make_unique<CPlainTextDocument>();
    document->text = std::make_unique<CStr>(text);
    return document;
}

// Keeps its documents in a queue; a walk hands them out one by one.
class CQueueStore : public CCountedDocumentStore {
public:
    CQueueStore() : CCountedDocumentStore(TestClock) {}

    std::deque<std::unique_ptr<CStoredDocument>> documents;
    int refuseStore = 0;

    // Adds a document and its size to the counts without going through Store, so refuseStore has
    // no effect here. CountAdd must run before the move, because the pointer is null afterwards.
    void Put(std::unique_ptr<CStoredDocument> document)
    {
        CountAdd(document.get());
        documents.push_back(std::move(document));
    }
    std::unique_ptr<CStoredDocument> GetFirst(int) override { return Pop(); }
    std::unique_ptr<CStoredDocument> GetNext(int) override { return Pop(); }
    int32_t Skip(int32_t) override { return 0; }
    int32_t SkipOlderThan(int64_t) override { return 0; }
    std::unique_ptr<CFileStream> OpenForRead(const char*) override { return nullptr; }
    std::unique_ptr<CFileStream> CreateFile(const char*, const char*) override { return nullptr; }
    // A nonzero refuseStore fails before the base class is reached, so the counts stay as they
    // were. Neither path puts the document into the queue.
    int Store(CStoredDocument* document) override
    {
        return refuseStore ? kDocumentStoreFailed : CCountedDocumentStore::Store(document);
    }
    int RemoveById(const char*) override { return kDocumentStoreFailed; }
    std::unique_ptr<CStoredDocument> Load(const char*) override { return nullptr; }
    int IsFileStore() override { return 0; }

private:
    // Hands over the oldest document, or null when the queue is empty, as front() on an empty
    // deque is undefined. The move leaves a null slot that pop_front then removes. The counts are
    // not touched here.
    std::unique_ptr<CStoredDocument> Pop()
    {
        if (documents.empty())
            return nullptr;
        std::unique_ptr<CStoredDocument> document = std::move(documents.front());
        documents.pop_front();
        return document;
    }
};

TEST(CountedDocumentStore, TakeUncountsOnce)
{
    g_now = 1000;
    CQueueStore store;
    EXPECT_EQ(store.GetChangeTime(), 1000);
    g_now = 1100;
    // Taking from an empty store must leave the count at 0, not bring it to -1.
    EXPECT_EQ(store.TakeFirst(), nullptr);
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(store.GetTotal(), 0);

    store.Put(TextDocument("12345"));
    store.Put(TextDocument("abc"));
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_EQ(store.GetTotal(), 8);

    g_now = 1200;
    // The oldest document leaves first: count 2 becomes 1, total 8 - 5 = 3, and the change time
    // becomes the 1200 just set.
    std::unique_ptr<CStoredDocument> first = store.TakeFirst();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSize(), 5);
    EXPECT_EQ(store.GetCount(), 1);
    EXPECT_EQ(store.GetTotal(), 3);
    EXPECT_EQ(store.GetChangeTime(), 1200);
    ASSERT_TRUE(store.TakeNext());
    // The queue ran empty with the take before, so this one gives null and must not subtract
    // again.
    EXPECT_EQ(store.TakeNext(), nullptr);
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(store.GetTotal(), 0);
}

TEST(CountedDocumentStore, RoomAndCounters)
{
    CQueueStore store;
    EXPECT_FALSE(store.HasRoom());  // a maximum of 0 holds nothing
    // A maximum of -1 sets no limit, unlike 0.
    store.maxCount = -1;
    EXPECT_TRUE(store.HasRoom());
    // There is room while the count is below the maximum: one document of two leaves room, the
    // second fills the store.
    store.maxCount = 2;
    store.Put(TextDocument("a"));
    EXPECT_TRUE(store.HasRoom());
    store.Put(TextDocument("b"));
    EXPECT_FALSE(store.HasRoom());

    // The return value is the amount passed in, not the new count: 2 + 3 = 5 returns 3, then 5 - 4
    // = 1 returns 4. The total goes from 2 to 12 in the same way.
    EXPECT_EQ(store.AddToCount(3), 3);
    EXPECT_EQ(store.SubtractFromCount(4), 4);
    EXPECT_EQ(store.GetCount(), 1);
    EXPECT_EQ(store.AddToTotal(10), 10);
    EXPECT_EQ(store.GetTotal(), 12);
    store.SetCount(7);
    EXPECT_EQ(store.GetCount(), 7);
    g_now = 5000;
    EXPECT_EQ(store.ResetCounts(), kDocumentStoreOk);
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(store.GetTotal(), 0);
    EXPECT_EQ(store.GetChangeTime(), 5000);
}

TEST(CountedDocumentStore, MoveCountsOnBothSidesOnlyWhenStored)
{
    CQueueStore source, target;
    auto document = TextDocument("hello");
    source.Put(std::move(document));
    // The queue owns the document now and the local pointer is null, so the raw pointer comes from
    // the queue. It stays valid while source keeps the document.
    CStoredDocument* moving = source.documents.front().get();

    target.refuseStore = 1;
    // The target refuses, so the source must still count the document; otherwise it would be
    // counted nowhere.
    EXPECT_EQ(source.Move(moving, &target), kDocumentStoreFailed);
    EXPECT_EQ(source.GetCount(), 1);
    EXPECT_EQ(target.GetCount(), 0);

    target.refuseStore = 0;
    EXPECT_EQ(source.Move(moving, &target), kDocumentStoreOk);
    EXPECT_EQ(source.GetCount(), 0);
    EXPECT_EQ(source.GetTotal(), 0);
    EXPECT_EQ(target.GetCount(), 1);
    EXPECT_EQ(target.GetTotal(), 5);

    // A missing document or target fails and leaves the target's count at 1.
    EXPECT_EQ(source.Move(nullptr, &target), kDocumentStoreFailed);
    EXPECT_EQ(source.Move(moving, nullptr), kDocumentStoreFailed);
    EXPECT_EQ(target.GetCount(), 1);
}

}  // namespace
