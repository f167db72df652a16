// The installation's secret for the single-instance store's ids: read from
// the setting binstore:idsecret, or made on first use from a cryptographic
// random source and stored there.
#pragma once

#include <cstdint>
#include <string>

class CConfig;
class CXMLElement;

// Sets secret from the configuration; when the setting is empty, makes a new
// one, stores it and saves the configuration file. kStorageOk, or
// kBinFileFailed when no random bytes could be had or the file not saved
// (secret is then empty).
int32_t LoadBinStoreSecret(CConfig& config, CXMLElement* root, std::string& secret);
