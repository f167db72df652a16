// The abstract store of documents (e-mails, plain text): what every store
// promises to the code that walks, takes, stores and moves its documents.
#pragma once

#include "foundation/time/clock_source.h"
#include "foundation/files/file_stream.h"
#include "foundation/files/stored_document.h"

#include <cstdint>
#include <memory>

// Results of the store operations.
enum : int {
    kDocumentStoreOk = 0,
    kDocumentStoreFailed = -2,
};

class CDocumentStore {
public:
    explicit CDocumentStore(ClockSource clock = SystemSeconds);
    CDocumentStore(const CDocumentStore&) = delete;
    CDocumentStore& operator=(const CDocumentStore&) = delete;
    virtual ~CDocumentStore() = default;

    // The first (next) document, loaded and already removed from the store
    // through Remove; null when there is none. Marks the store changed.
    virtual std::unique_ptr<CStoredDocument> TakeFirst();
    virtual std::unique_ptr<CStoredDocument> TakeNext();
    // The first (next) document of a walk over the store, loaded when
    // loadNow is set; null at the end.
    virtual std::unique_ptr<CStoredDocument> GetFirst(int loadNow) = 0;
    virtual std::unique_ptr<CStoredDocument> GetNext(int loadNow) = 0;
    // Advances the walk by count documents (-1: all); the steps taken.
    virtual int32_t Skip(int32_t count) = 0;
    // Advances the walk past documents older than time (-1: all); the steps taken.
    virtual int32_t SkipOlderThan(int64_t time) = 0;
    // A stream open for reading on the document of id, or null.
    virtual std::unique_ptr<CFileStream> OpenForRead(const char* id) = 0;
    // A stream on a new file for id whose header, with the placeholder
    // length, is already written; null on failure.
    virtual std::unique_ptr<CFileStream> CreateFile(const char* typeTag, const char* id) = 0;
    // Writes document into the store; kDocumentStoreOk on success.
    virtual int Store(CStoredDocument* document) = 0;
    virtual int RemoveById(const char* id) = 0;
    // Removes a loaded document from the store (not from memory).
    virtual int Remove(CStoredDocument* document) = 0;
    // True when one more document may be stored.
    virtual bool HasRoom() { return true; }
    virtual int ResetCounts() = 0;
    // Moves document into target; kDocumentStoreOk on success.
    virtual int Move(CStoredDocument* document, CDocumentStore* target) = 0;
    // The document of id, loaded; null when there is none.
    virtual std::unique_ptr<CStoredDocument> Load(const char* id) = 0;
    // 1 for a store of files.
    virtual int IsFileStore() = 0;
    virtual int32_t GetCount() = 0;
    // Raise the document count or the byte total by n; answer n.
    virtual int32_t AddToCount(int32_t n) = 0;
    virtual int64_t AddToTotal(int64_t n) = 0;
    // Seconds since 1970 of the last change.
    virtual int64_t GetChangeTime() { return changeTime_; }

protected:
    void MarkChanged() { changeTime_ = clock_(); }
    void SetChangeTime(int64_t time) { changeTime_ = time; }
    int64_t Now() const { return clock_(); }

private:
    // Removes a document the walk handed out (when there is one) and passes it on.
    std::unique_ptr<CStoredDocument> RemoveTaken(std::unique_ptr<CStoredDocument> document);

    ClockSource clock_;
    int64_t changeTime_ = 0;
};
