// The parts every document store shares.
#include "message/document_store.h"

CDocumentStore::CDocumentStore(ClockSource clock) : clock_(clock)
{
    changeTime_ = clock_();
}

std::unique_ptr<CStoredDocument> CDocumentStore::TakeFirst()
{
    // The change is marked even when the walk then yields nothing.
    MarkChanged();
    return RemoveTaken(GetFirst(1));
}

std::unique_ptr<CStoredDocument> CDocumentStore::TakeNext()
{
    MarkChanged();
    return RemoveTaken(GetNext(1));
}

std::unique_ptr<CStoredDocument> CDocumentStore::RemoveTaken(std::unique_ptr<CStoredDocument> document)
{
    // Remove is virtual, so the derived store does the removal. It gets only a plain pointer, and
    // ownership passes on to the caller of TakeFirst or TakeNext.
    if (document)
        Remove(document.get());
    return document;
}
