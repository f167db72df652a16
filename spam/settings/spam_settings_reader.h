// The typed reads of the spam blocker's settings: each gives the
// descriptor's default for a key the configuration does not set.
#pragma once

#include "core/config/config_key.h"

#include <cstdint>
#include <string>
#include <vector>

class CConfig;
class CXMLElement;

class CSpamSettingsReader {
public:
    CSpamSettingsReader(const CConfig& config, CXMLElement* root) : config(config), root(root) { }

    bool Flag(CConfigKey key) const;
    int32_t Number(CConfigKey key) const;
    // The index of the key's word among its allowed words.
    int32_t Choice(CConfigKey key) const;
    // The bits of the key's words: bit n + 1 for the allowed word n.
    uint32_t Flags(CConfigKey key) const;
    std::string Text(CConfigKey key) const;
    // The stored password in clear; "" for none.
    std::string Password(CConfigKey key) const;
    // The items, each trimmed; empty ones left out.
    std::vector<std::string> List(CConfigKey key) const;
    // Whether the configuration file sets the key (an empty value counts).
    bool IsSet(CConfigKey key) const;

private:
    const CConfig& config;
    CXMLElement* root;
};
