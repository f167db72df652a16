/*
 * Gets the id secret through LoadConfigSecret and turns its yes or no into a storage result code.
 */
#include "storage/bin_store_secret.h"

#include "core/config/config_key.h"
#include "core/config/config_secret.h"
#include "storage/storage_result.h"

int32_t LoadBinStoreSecret(CConfig& config, CXMLElement* root, std::string& secret)
{
    return LoadConfigSecret(config, root, ConfigKey("binstore:idsecret"), secret) ? kStorageOk : kBinFileFailed;
}
