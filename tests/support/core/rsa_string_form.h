// The kind-2 cipher's text form of a plain text, as the administration tool
// sends passwords and the configuration keeps them.
#pragma once

#include "core/crypto/rsa_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The kind-2 cipher's text of plain under the key pair in keyFile.
inline std::string RSAStringForm(const char* keyFile, const std::string& plain)
{
    CRSACipher cipher(keyFile);
    char* text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(cipher.Encrypt(static_cast<int32_t>(plain.size()), plain.data(), &length, &text, nullptr), 0);
    std::string form(text ? text : "", text ? static_cast<size_t>(length) : 0);
    free(text);
    return form;
}
