// An installation's secret kept in a password setting: read from the
// setting, or made on first use from a cryptographic random source and
// stored there, so every installation has its own and none is built in.
#pragma once

#include "core/config/config_key.h"

#include <cstdint>
#include <string>

class CConfig;
class CXMLElement;

// Bytes of randomness in a new secret (stored as twice as many hex digits).
inline constexpr int32_t kConfigSecretBytes = 32;

// Sets secret from the setting key of config; when the setting is empty,
// makes a new secret, stores it and saves the configuration file. True with
// secret set; false, with secret empty, when no random bytes could be had
// or the file not saved.
bool LoadConfigSecret(CConfig& config, CXMLElement* root, CConfigKey key, std::string& secret);
