#include "storage/bin_store_secret.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "storage/storage_result.h"

#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/rand.h>

int32_t LoadBinStoreSecret(CConfig& config, CXMLElement* root, std::string& secret)
{
    CStr stored;
    config.GetPassword(root, ConfigKey("binstore:idsecret"), stored);
    if (stored.length > 0) {
        secret.assign(stored.data, static_cast<size_t>(stored.length));
        return kStorageOk;
    }
    secret.clear();
    unsigned char random[kBinSecretBytes];
    if (RAND_bytes(random, sizeof random) != 1)
        return kBinFileFailed;
    char hex[2 * kBinSecretBytes + 1];
    for (int32_t i = 0; i < kBinSecretBytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    OPENSSL_cleanse(random, sizeof random);
    if (config.SetString(root, ConfigKey("binstore:idsecret"), hex) != 0 || config.SaveFile(config.fileName.data) < 0) {
        OPENSSL_cleanse(hex, sizeof hex);
        return kBinFileFailed;
    }
    secret = hex;
    OPENSSL_cleanse(hex, sizeof hex);
    return kStorageOk;
}
