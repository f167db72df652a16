// The document factory.
#include "storage/stored_document_factory.h"

#include "foundation/text/ascii_case.h"
#include "foundation/files/plain_text_document.h"
#include "message/message_file_header.h"
#include "message/store_email.h"
#include "storage/storage_result.h"

#include <string_view>

int CreateStoredDocument(std::unique_ptr<CFileStream>& stream, std::unique_ptr<CStoredDocument>& document,
                         const char* type, int)
{
    document.reset();
    if (!stream)
        return kStorageOk;
    std::unique_ptr<CFileStream> taken = std::move(stream);
    if (!type || !*type || AsciiCompareNoCase(type, "twml") == 0) {
        int32_t available = 0;
        const char* bytes = taken->GetRange(0, 16, &available);
        if (!bytes || available < 16 || std::string_view(bytes + 8, 8) != kEmailTypeTag)
            return kNotMessageFile;
        auto email = std::make_unique<CStoreEmail>();
        CStream* raw = taken.release();
        // The envelope is read in both cases (a message written back without
        // it would lose its recipients and meta values); the raw message is
        // always read from the open file as it is needed.
        const int loaded = email->Load(&raw);
        if (!loaded)
            return kDocumentUnreadable;
        email->SetModified(0);
        document = std::move(email);
        return kStorageOk;
    }
    if (AsciiCompareNoCase(type, "eml") == 0) {
        auto email = std::make_unique<CStoreEmail>();
        std::unique_ptr<CStream> file = std::move(taken);
        email->AttachFile(file);
        document = std::move(email);
        return kStorageOk;
    }
    if (AsciiCompareNoCase(type, "txt") == 0) {
        auto text = std::make_unique<CPlainTextDocument>();
        CStream* raw = taken.release();
        text->Load(&raw);
        text->SetModified(0);
        document = std::move(text);
        return kStorageOk;
    }
    return kStorageOk;
}
