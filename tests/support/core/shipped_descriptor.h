// The configuration descriptor as the service reads it: the file the build
// packs beside the executable (QuarnDescriptorFile() of build_paths.h), parsed.
#pragma once

#include "tests/support/core/packed_descriptor.h"

#include <gtest/gtest.h>

// path: another program's packed descriptor.
inline ::testing::AssertionResult LoadShippedDescriptor(CXMLDocument& document, const char* path = QuarnDescriptorFile())
{
    const std::string error = ParsePackedDescriptor(document, path);
    if (!error.empty())
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}
