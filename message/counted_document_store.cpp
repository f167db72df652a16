// Counting for document stores.
#include "message/counted_document_store.h"

int CCountedDocumentStore::CountAdd(CStoredDocument* document)
{
    // A null document still counts as one, but adds nothing to the byte total.
    ++count_;
    if (document)
        total_ += document->GetSize();
    MarkChanged();
    return kDocumentStoreOk;
}

int CCountedDocumentStore::CountRemove(CStoredDocument* document)
{
    --count_;
    if (document)
        total_ -= document->GetSize();
    MarkChanged();
    return kDocumentStoreOk;
}

int CCountedDocumentStore::ResetCounts()
{
    ClearCounts();
    MarkChanged();
    return kDocumentStoreOk;
}

int CCountedDocumentStore::Move(CStoredDocument* document, CDocumentStore* target)
{
    // The target stores first, and only its success lets the removal below run, so a refused
    // document stays here. Both calls are virtual, so a derived store's own work is done too.
    if (!document || !target || target->Store(document) != kDocumentStoreOk)
        return kDocumentStoreFailed;
    Remove(document);
    return kDocumentStoreOk;
}

int32_t CCountedDocumentStore::AddToCount(int32_t n)
{
    // Unlike CountAdd, the plain adjustments leave the change time alone.
    count_ += n;
    return n;
}

int64_t CCountedDocumentStore::AddToTotal(int64_t n)
{
    total_ += n;
    return n;
}

int32_t CCountedDocumentStore::SubtractFromCount(int32_t n)
{
    count_ -= n;
    return n;
}

void CCountedDocumentStore::ClearCounts()
{
    // Leaves the change time as it is; ResetCounts is the call that also marks the store changed.
    count_ = 0;
    total_ = 0;
}
