// Wiping a secret (a passphrase, a private key's PEM) from memory before
// the text that held it is dropped.
#pragma once

#include <openssl/crypto.h>
#include <string>

// Overwrites text's bytes and empties it.
inline void WipeSecret(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}
