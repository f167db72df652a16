// The base of the documents kept in file stores: e-mails, and plain text.
//
// It lives this low because the plain text document of the streams derives
// from it; it needs nothing but a stream. A document may own its data
// source: an open stream on its file, deleted with the document.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/files/stream.h"

#include <cstdint>
#include <memory>

class CStoredDocument {
public:
    int64_t time = 0;         // modification time of the document's file
    int modified = 0;         // changed since it was last written
    int contentWrite = 0;     // the content must be written in full at the next write
    CStr path;                // null data when none is set
    std::unique_ptr<CStream> dataSource;

    CStoredDocument() = default;
    CStoredDocument(const CStoredDocument&) = delete;
    CStoredDocument& operator=(const CStoredDocument&) = delete;
    virtual ~CStoredDocument();

    // Size of the content in bytes.
    virtual int32_t GetSize() = 0;
    // Writes the content to stream (at most maxLength bytes of it, -1 for
    // all); non-zero on success.
    virtual int WriteTo(CStream* stream, int32_t maxLength) = 0;
    // Takes over an open stream and nulls the caller's pointer.
    virtual int AttachData(CStream** stream) = 0;
    // Closes and deletes the data source.
    virtual int ReleaseData() = 0;
    virtual void SetModified(int flag) { modified = flag; }
    virtual void SetContentWrite(int flag) { contentWrite = flag; }
    // The id that names the document's file; null when it has none.
    virtual const char* GetId() = 0;
    virtual const char* GetPath() { return path.data; }
    // Keeps a copy of newPath; null clears.
    virtual void SetPath(const char* newPath);
    // Reads the document from stream, taking the stream over; non-zero on
    // success.
    virtual int Load(CStream** stream) = 0;
};
