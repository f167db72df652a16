/*
 * Gives file and folder objects their shared path storage and virtual destructor.
 */
#include "foundation/files/file_object.h"

#include "foundation/text/binstr_take.h"

CFileObject::~CFileObject() = default;

void CFileObject::SetPath(const char* newPath)
{
    SetCopyOrNull(path, newPath);
}
