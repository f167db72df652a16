// The common base of a file (CStdFile) and a folder walker (CDirList): what a
// folder listing hands out, so that callers can time, test and delete an entry
// without asking which kind it is.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

enum : int32_t { kFileObjectUnset = -1, kFileObjectFile = 1, kFileObjectFolder = 2 };

class CFileObject {
public:
    explicit CFileObject(int32_t kind) : kind(kind) {}
    CFileObject(const CFileObject&) = delete;
    CFileObject& operator=(const CFileObject&) = delete;
    virtual ~CFileObject();

    // Keeps a copy of newPath (null allowed) in place of the old path.
    virtual void SetPath(const char* newPath);
    // Modification time in seconds since 1970; 0 when unknown.
    virtual int64_t GetTime(int withContents, int32_t* count) = 0;
    // Releases what the object holds (open stream, search, cached data).
    virtual void Reset() = 0;
    // Removes the object from the disk; true when it is gone.
    virtual bool Delete(int flag) = 0;
    virtual bool Exists() = 0;

    int32_t Kind() const { return kind; }
    const char* GetPath() const { return path.data; }

protected:
    int32_t kind;
    CStr path;  // null data when no path is set
};
