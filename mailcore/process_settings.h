// Typed reads of the settings that the e-mail processes share: sizes given
// in KB and the list settings.
#pragma once

#include <cstdint>
#include <memory>

class CConfig;
class CSZList;
class CWildList;
class CXMLElement;

// The KB value of key in bytes (0 when the key is not defined).
int64_t KilobyteSetting(const CConfig& config, CXMLElement* root, const char* key);
// The items of a list setting; null when the setting is empty.
std::unique_ptr<CSZList> ListSetting(const CConfig& config, CXMLElement* root, const char* key);
// A case-insensitive wildcard list of the setting's items (patterns match
// whole texts); null when the setting is empty.
std::unique_ptr<CWildList> WildListSetting(const CConfig& config, CXMLElement* root, const char* key);
