// The document factory of the file stores: turns an open file into the
// document its type names (a message file, a plain message, plain text).
#pragma once

#include "foundation/files/file_stream.h"
#include "foundation/files/stored_document.h"

#include <memory>

// type is the file's extension, compared without case: "twml" (or null or
// empty) a message file, read as a CStoreEmail; "eml" a plain RFC 822
// message, imported; "txt" plain text. A message file's envelope is read at
// once and its raw message from the open stream, which the document keeps
// as its data source, as it is needed; loadNow changes nothing for it. The
// stream is always taken: handed to the document or
// closed. kStorageOk with a document, kStorageOk without one for any other
// type, kNotMessageFile for a "twml" file that is not a message file,
// kDocumentUnreadable when the message file cannot be read.
int CreateStoredDocument(std::unique_ptr<CFileStream>& stream, std::unique_ptr<CStoredDocument>& document,
                         const char* type, int loadNow);
