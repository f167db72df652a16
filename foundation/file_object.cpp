/*
 * Keeps a file object's path as a heap copy that the object owns.
 */
#include "foundation/file_object.h"

#include <cstdlib>
#include <cstring>

CFileObject::~CFileObject()
{
    std::free(path);
}

void CFileObject::SetPath(const char* newPath)
{
    // Copied before the old path is freed, so newPath may point into it.
    char* copy = newPath ? strdup(newPath) : nullptr;
    std::free(path);
    path = copy;
}
