/*
 * Refuses a configuration text at the first line or value that does not fit, with a message saying
 * what is wrong. CheckConfigText loads the text into a local CConfigStore, then walks its sections
 * and their items. For a key=value item, FindStored finds the descriptor parameter and
 * ValueProblem tests the value against that parameter's type and limits. The lookup helpers work
 * on the descriptor's XML, where a parameter may leave details such as its type to the shared
 * entry with the same uid.
 */
#include "core/config/config_check.h"

#include "core/config/config_store.h"
#include "core/xml/xml_element.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_or_empty.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Lines quoted in a problem are cut to this many characters.
constexpr size_t kShownLength = 60;

// Null gives an empty string, and control characters such as tabs become '?', so that a quoted
// line cannot break up the message. The cast to unsigned char keeps bytes from 0x80 up, which can
// be negative as plain char, from counting as control characters.
std::string Shown(const char* text)
{
    std::string shown;
    for (const char* p = text ? text : ""; *p && shown.size() < kShownLength; ++p)
        shown += static_cast<unsigned char>(*p) < 0x20 ? '?' : *p;
    return shown;
}

std::string Trimmed(const char* text)
{
    std::string_view value = TrimmedView(TextOrEmpty(text));
    // One pair of quotes at most comes off, and blanks inside it stay. The size test keeps a lone
    // quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Whether a stored key matches a descriptor name, where "%d" or "%ld"
// stands for a record number; case is ignored.
bool NameMatches(const char* pattern, const char* key)
{
    while (*pattern) {
        // A placeholder needs at least one digit and takes the whole run of them: "host%d" matches
        // "HOST12" but not "host".
        if (pattern[0] == '%' && (pattern[1] == 'd' || (pattern[1] == 'l' && pattern[2] == 'd'))) {
            pattern += pattern[1] == 'd' ? 2 : 3;
            if (!isdigit(static_cast<unsigned char>(*key)))
                return false;
            while (isdigit(static_cast<unsigned char>(*key)))
                ++key;
            continue;
        }
        // A key that ends before the pattern fails here, as its closing zero differs from the
        // pattern's character, so key is not moved past its end.
        if (tolower(static_cast<unsigned char>(*pattern)) != tolower(static_cast<unsigned char>(*key)))
            return false;
        ++pattern;
        ++key;
    }
    // The pattern is used up, so the key must be too: "port" does not match "port2".
    return *key == 0;
}

// The descriptor's name is the pattern and key the literal text, so the arguments of NameMatches
// must not be swapped. The first match wins.
CXMLElement* FindByStoredName(CXMLElement* parent, const char* key)
{
    for (CXMLElement* parameter = parent ? parent->FindChild("parameter") : nullptr; parameter;
         parameter = parameter->Next("parameter")) {
        const char* name = parameter->GetAttribute("name");
        if (name && NameMatches(name, key))
            return parameter;
    }
    return nullptr;
}

// Uids are compared exactly, unlike stored names. A null uid finds nothing, so a parameter without
// that attribute can be passed straight in.
CXMLElement* FindByUid(CXMLElement* parent, const char* uid)
{
    for (CXMLElement* parameter = parent && uid ? parent->FindChild("parameter") : nullptr; parameter;
         parameter = parameter->Next("parameter")) {
        const char* own = parameter->GetAttribute("uid");
        if (own && strcmp(own, uid) == 0)
            return parameter;
    }
    return nullptr;
}

// The child text of the parameter, else of the shared entry of its uid.
std::string ParameterText(CXMLElement* parameter, CXMLElement* types, const char* child)
{
    const char* text = parameter->GetChildText(child, kXMLFirstChild, kXMLSubtree);
    if (!text || !*text) {
        // An empty child counts as a missing one. A parameter that is itself the shared entry is
        // not read a second time.
        CXMLElement* shared = FindByUid(types, parameter->GetAttribute("uid"));
        text = shared && shared != parameter ? shared->GetChildText(child, kXMLFirstChild, kXMLSubtree) : nullptr;
    }
    return text ? text : "";
}

// The descriptor's parameter stored as key in the section, or null.
CXMLElement* FindStored(CXMLElement* root, const char* section, const char* key)
{
    if (CXMLElement* config = root->FindChild("config", kXMLFirstChild, kXMLSubtree)) {
        // The search goes on after a section of the right name that lacks the key, so several
        // descriptor sections with one name are tried in turn.
        for (CXMLElement* element = config->FindChild("section"); element; element = element->Next("section")) {
            const char* name = element->GetAttribute("name");
            if (name && strcasecmp(name, section) == 0)
                if (CXMLElement* parameter = FindByStoredName(element, key))
                    return parameter;
        }
    }
    // Reached also when the descriptor does not know the section, so a shared parameter's type
    // applies there as well.
    return FindByStoredName(root->FindChild("types", kXMLFirstChild, kXMLSubtree), key);
}

// The whole number of value (digits with ',' between them allowed, '-'
// first) when it fits 32 bits.
bool ReadInt32(const std::string& value, int64_t& number)
{
    size_t at = value.empty() || value[0] != '-' ? 0 : 1;
    number = 0;
    bool digits = false;
    for (; at < value.size(); ++at) {
        char c = value[at];
        // Commas are skipped wherever they stand, so "1,000" gives 1000.
        if (c == ',')
            continue;
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
        digits = true;
        number = number * 10 + (c - '0');
        // The limit is one above INT32_MAX so that -2147483648 can pass. Stopping here also keeps
        // a long run of digits from overflowing the 64-bit number.
        if (number > INT64_C(2147483648))
            return false;
    }
    // Refuses a value without digits, such as "-", and an unsigned 2147483648, which the loop let
    // through.
    if (!digits || (value[0] != '-' && number > INT32_MAX))
        return false;
    if (value[0] == '-')
        number = -number;
    return true;
}

bool IsAllowedWord(const std::string& value, const std::string& allowed)
{
    // For "yes, no" the first pass compares "yes", the second starts after the comma and compares
    // "no" with its blank trimmed, then stops for want of another comma.
    size_t start = 0;
    while (start <= allowed.size()) {
        size_t comma = allowed.find(',', start);
        std::string word = Trimmed(allowed.substr(start, comma == std::string::npos ? std::string::npos : comma - start).c_str());
        if (strcasecmp(word.c_str(), value.c_str()) == 0)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Empty when the value suits the parameter's type, else why not.
std::string ValueProblem(CXMLElement* parameter, CXMLElement* types, const char* stored)
{
    std::string type = ParameterText(parameter, types, "type");
    std::string value = Trimmed(stored);
    // An empty value passes whatever the type, and so does a pair of quotes with nothing between
    // them.
    if (value.empty())
        return "";
    if (type == "int") {
        int64_t number = 0;
        if (!ReadInt32(value, number))
            return "is not a whole number from -2147483648 to 2147483647";
        // The bounds start at the 32-bit limits, so a parameter naming neither "min" nor "max"
        // takes the whole range. With 1 and 65535 named, 70000 is refused as "not a whole number
        // from 1 to 65535".
        int64_t low = INT32_MIN;
        int64_t high = INT32_MAX;
        std::string bound = ParameterText(parameter, types, "min");
        if (!bound.empty())
            ReadInt32(bound, low);
        bound = ParameterText(parameter, types, "max");
        if (!bound.empty())
            ReadInt32(bound, high);
        if (number < low || number > high)
            return "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    if (type == "choice") {
        std::string allowed = ParameterText(parameter, types, "allowed");
        // Word lists made at run time ($months$ ...) are not checked here.
        if (allowed.find('$') == std::string::npos && !IsAllowedWord(value, allowed))
            return "is not one of " + allowed;
    }
    return "";
}

}  // namespace

int CheckConfigText(const char* text, CXMLElement* root, CStr& problem)
{
    // Cleared first because the messages below are appended; after kConfigCheckOk it is still
    // empty.
    problem.Set(0, "");
    CConfigStore store;
    if (store.LoadText(text) != 0 || !store.GetHead()) {
        problem.AppendSz("The configuration holds no section");
        return kConfigCheckNoSection;
    }
    // The store keeps the first line it skipped apart from its sections, so it is tested here and
    // not in the walk below.
    if (store.firstSkipped.length > 0) {
        problem.AppendFormat("The line '%s' is neither a section, a key nor a comment",
                             Shown(store.firstSkipped.data).c_str());
        return kConfigCheckBadLine;
    }
    CXMLElement* types = root ? root->FindChild("types", kXMLFirstChild, kXMLSubtree) : nullptr;
    for (CHashItem* entry = store.GetHead(); entry; entry = entry->next) {
        auto* section = static_cast<CConfigSection*>(entry);
        for (CHashItem* line = section->Items() ? section->Items()->GetHead() : nullptr; line; line = line->next) {
            auto* item = static_cast<CConfigItem*>(line);
            // An item without a name is a line that was not read as a key with a value; a comment
            // is let through, other text ends the check.
            if (!item->name) {
                if (CConfigStore::IsCommentLine(item->line.data ? item->line.data : "", item->line.length))
                    continue;
                problem.AppendFormat("The line '%s' in [%s] is neither a section, a key nor a comment",
                                     Shown(item->line.data).c_str(), Shown(section->writtenName.data).c_str());
                return kConfigCheckBadLine;
            }
            // Without a root, or for a key the descriptor does not know, parameter is null and the
            // value is accepted unseen.
            CXMLElement* parameter = root ? FindStored(root, section->writtenName.data ? section->writtenName.data : "", item->line.data ? item->line.data : "") : nullptr;
            std::string why = parameter ? ValueProblem(parameter, types, item->Value()) : "";
            if (!why.empty()) {
                // ValueProblem's texts start with "is" to complete this sentence: "port=70000 in
                // [service] is not a whole number from 1 to 65535".
                problem.AppendFormat("%s=%s in [%s] %s", Shown(item->line.data).c_str(), Shown(item->Value()).c_str(),
                                     Shown(section->writtenName.data).c_str(), why.c_str());
                return kConfigCheckBadValue;
            }
        }
    }
    return kConfigCheckOk;
}
