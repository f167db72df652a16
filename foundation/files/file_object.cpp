#include "foundation/file_object.h"

#include "foundation/binstr_take.h"

CFileObject::~CFileObject() = default;

void CFileObject::SetPath(const char* newPath)
{
    SetCopyOrNull(path, newPath);
}
