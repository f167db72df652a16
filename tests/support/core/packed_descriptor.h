// Reads a packed configuration descriptor (the file the build puts beside
// the executable), without a test framework, so that tests and benchmarks
// share it.
#pragma once

#include "foundation/text/binstr.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/build_paths.h"

#include <memory>
#include <string>

// Parses the descriptor at path into document; empty when it did, else why not.
inline std::string ParsePackedDescriptor(CXMLDocument& document, const char* path = QuarnDescriptorFile())
{
    CEncryptedFile file(path, new CXorCipher);
    std::unique_ptr<CStr> text(file.Read());
    if (!text)
        return std::string(path) + " cannot be read";
    CStr error;
    if (document.Parse(text->length, text->data, &error) != 0)
        return error.data ? error.data : "the descriptor does not parse";
    return {};
}
