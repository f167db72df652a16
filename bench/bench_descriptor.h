// The packed configuration descriptor that the build puts beside the
// executable, for benchmarks that configure components.
#pragma once

#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/build_paths.h"

#include <memory>

// Reads QuarnDescriptorFile() into document; false when it cannot be read.
inline bool LoadBenchDescriptor(CXMLDocument& document)
{
    CEncryptedFile packed(QuarnDescriptorFile(), new CXorCipher);
    std::unique_ptr<CStr> text(packed.Read());
    return text && document.Parse(text->length, text->data, nullptr) == 0;
}
