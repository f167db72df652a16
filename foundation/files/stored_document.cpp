/*
 * Replaces a document's path by way of a copy, keeping the old path if copying fails.
 */
#include "foundation/files/stored_document.h"

#include "foundation/text/binstr_take.h"

CStoredDocument::~CStoredDocument() = default;

void CStoredDocument::SetPath(const char* newPath)
{
    CStr copy = CopyOrNull(newPath);
    if (newPath && !copy.data)
        return;
    TakeBuffer(path, copy);
}
