// The configuration descriptor as the service reads it: the file the build
// packs beside the executable (QuarnDescriptorFile() of build_paths.h), parsed.
#pragma once

#include "foundation/text/binstr.h"
#include "core/crypto/encrypted_file.h"
#include "core/xml/xml_document.h"
#include "core/crypto/xor_cipher.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <memory>

// path: another program's packed descriptor.
inline ::testing::AssertionResult LoadShippedDescriptor(CXMLDocument& document, const char* path = QuarnDescriptorFile())
{
    CEncryptedFile file(path, new CXorCipher);
    std::unique_ptr<CStr> text(file.Read());
    if (!text)
        return ::testing::AssertionFailure() << path << " cannot be read";
    CStr error;
    if (document.Parse(text->length, text->data, &error) != 0)
        return ::testing::AssertionFailure() << (error.data ? error.data : "the descriptor does not parse");
    return ::testing::AssertionSuccess();
}
