// Typed reads of the settings that the e-mail processes share: sizes given
// in KB and the list settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConfig;
class CSZList;
class CWildList;
class CXMLElement;

// The KB value of key in bytes (0 when the key is not defined).
int64_t KilobyteSetting(const CConfig& config, CXMLElement* root, const char* key);
// The items of a list setting; null when the setting is empty.
std::unique_ptr<CSZList> ListSetting(const CConfig& config, CXMLElement* root, const char* key);
// The items of the list setting key (of numbered record, -1 when not
// numbered), each with blanks and tabs trimmed; items left empty are dropped.
std::vector<std::string> TrimmedListSetting(const CConfig& config, CXMLElement* root, const char* key,
                                            int32_t record = -1);
// A case-insensitive wildcard list of the setting's items (patterns match
// whole texts); null when the setting is empty.
std::unique_ptr<CWildList> WildListSetting(const CConfig& config, CXMLElement* root, const char* key);
