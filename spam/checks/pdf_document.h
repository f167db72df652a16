// A PDF held in memory, indexed by its "obj" ... "endobj" spans, for the
// checks that look inside PDF attachments. It reads no cross-reference
// table, no object numbers and no stream data, and never reads outside its
// own copy of the bytes.
#pragma once

#include "foundation/containers/extendible_list.h"
#include "foundation/text/binstr.h"
#include "spam/checks/pdf_object.h"

#include <cstdint>

class CPdfDocument {
public:
    CPdfDocument() = default;
    CPdfDocument(const CPdfDocument&) = delete;
    CPdfDocument& operator=(const CPdfDocument&) = delete;
    virtual ~CPdfDocument();

    // Copies the bytes and indexes their objects: kPdfOk. kPdfNotPdf, with the
    // document left empty, when length is below 5 or the bytes do not begin
    // with "%PDF-" (case-sensitive), or when the copy cannot be made.
    // Objects got before are deleted.
    int32_t Open(const char* bytes, int32_t length);

    // The number of indexed objects (an empty index is built again first).
    int32_t GetObjectCount();

    // kPdfOk with the object at index, in the order of the bytes; the
    // document keeps it (valid until the document is destroyed or opened or
    // scanned again). kPdfNoObject when index is negative or not below the
    // count (an empty index is built again first).
    int32_t GetObject(int32_t index, CPdfObject** object);

    // Deletes the objects and indexes the bytes again: each "obj" opens a
    // span up to the next "endobj", where the search for the next "obj"
    // resumes; empty spans are left out, and an "obj" without its "endobj"
    // ends the scan.
    void ScanObjects();

private:
    CExtendibleList<CPdfObject> objects;
    CBinStr bytes;
};
