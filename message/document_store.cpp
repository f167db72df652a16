// The parts every document store shares.
#include "message/document_store.h"

CDocumentStore::CDocumentStore(ClockSource clock) : clock_(clock)
{
    changeTime_ = clock_();
}

std::unique_ptr<CStoredDocument> CDocumentStore::TakeFirst()
{
    MarkChanged();
    std::unique_ptr<CStoredDocument> document = GetFirst(1);
    if (document)
        Remove(document.get());
    return document;
}

std::unique_ptr<CStoredDocument> CDocumentStore::TakeNext()
{
    MarkChanged();
    std::unique_ptr<CStoredDocument> document = GetNext(1);
    if (document)
        Remove(document.get());
    return document;
}
