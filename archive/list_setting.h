// The list settings of the Archiver (restriction rules, folder lists): the
// value as stored, cut at commas outside double quotes, each item trimmed
// of blanks and then, when quoted whole, unquoted, so that a quoted item
// keeps the blanks that make a rule item a whole word.
#pragma once

#include "foundation/containers/sz_list.h"

#include <memory>
#include <string_view>

class CConfig;
class CXMLElement;

// The items of text; empty items are left out. Never null.
std::unique_ptr<CSZList> SplitListItems(std::string_view text);
// The items of the list setting key (a descriptor key) as stored in
// config; none for an absent or undefined key. Never null.
std::unique_ptr<CSZList> ReadListSetting(const CConfig& config, CXMLElement* root, const char* key);
// The same for a plain key of a section (a restrictions file).
std::unique_ptr<CSZList> ReadSectionList(const CConfig& config, const char* section, const char* key);
