// The plain text document of the file stores (document type "txt"): its
// content is one string, read whole from a stream.
#pragma once

#include "foundation/files/stored_document.h"


class CPlainTextDocument : public CStoredDocument {
public:
    int notEmail = 1;       // e-mail stores skip documents that carry it
    std::unique_ptr<CStr> text;  // null until loaded

    CPlainTextDocument() = default;
    ~CPlainTextDocument() override;

    int32_t GetSize() override;
    // Writes the whole text (maxLength is not applied to plain text); 1, or
    // 0 when the stream refused the bytes.
    int WriteTo(CStream* stream, int32_t maxLength) override;
    // A plain text document keeps no data source: 0, the stream untouched.
    int AttachData(CStream**) override { return 0; }
    int ReleaseData() override { return 1; }
    const char* GetId() override { return nullptr; }
    // Replaces the text by everything the stream still holds, read in
    // windows of 65,535 bytes, then deletes the stream and nulls the
    // caller's pointer. 1.
    int Load(CStream** stream) override;
};
