/*
 * Owns the document's data source and path; SetPath copies before freeing, so a failed copy keeps
 * the old path.
 */
#include "foundation/stored_document.h"

#include "foundation/stream.h"

#include <cstdlib>
#include <cstring>

CStoredDocument::~CStoredDocument()
{
    delete dataSource;
    std::free(path);
}

void CStoredDocument::SetPath(const char* newPath)
{
    char* copy = newPath ? strdup(newPath) : nullptr;
    if (newPath && !copy)
        return;
    std::free(path);
    path = copy;
}
