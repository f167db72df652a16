// Secrets made once per installation and kept in the configuration.
#include "core/config/config_secret.h"

#include "core/config/config.h"

#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/rand.h>

bool LoadConfigSecret(CConfig& config, CXMLElement* root, CConfigKey key, std::string& secret)
{
    CStr stored;
    config.GetPassword(root, key, stored);
    // The length decides, not the result of the call: an empty setting means no secret exists yet.
    if (stored.length > 0) {
        secret.assign(stored.data, static_cast<size_t>(stored.length));
        return true;
    }
    secret.clear();
    unsigned char random[kConfigSecretBytes];
    if (RAND_bytes(random, sizeof random) != 1)
        return false;
    char hex[2 * kConfigSecretBytes + 1];
    // Each round writes two digits and a zero that the next round overwrites; the last zero lands
    // at hex[64].
    for (int32_t i = 0; i < kConfigSecretBytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    // Unlike a plain memset before the buffer's end of life, this call is not optimised away.
    OPENSSL_cleanse(random, sizeof random);
    if (config.SetString(root, key, hex) != 0 || config.SaveFile(config.fileName.data) < 0) {
        OPENSSL_cleanse(hex, sizeof hex);
        return false;
    }
    secret = hex;
    OPENSSL_cleanse(hex, sizeof hex);
    return true;
}
