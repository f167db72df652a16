/*
 * Resolves configuration keys through two hash maps built in one pass over the descriptor's XML.
 * The constructor gathers the shared parameters under "types", then gives each section its own
 * parameters plus the shared ones, and stamps the entries with the table's serial number last.
 * Find builds a key in the form JoinKey gives and tries the section map first, turning to the
 * shared map only for a section that was not declared. Entries hold bare pointers into the XML
 * document, so they are valid only while it lives.
 */
#include "core/config/config_table.h"

#include "foundation/text/binstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* NonEmptyText(const char* text)
{
    return text && *text ? text : nullptr;
}

// The first "parameter" below container whose uid is exactly uid.
CXMLElement* FindParameter(CXMLElement* container, const char* uid)
{
    return container ? container->FindByAttribute("parameter", "uid", uid, kXMLFirstChild, kXMLSubtree)
                     : nullptr;
}

// Only a null falls back to the shared parameter, so any non-null value of the section's own
// attribute wins. ChildTextOf differs: there an empty text falls back too.
const char* AttributeOf(const CConfigEntry& entry, const char* name)
{
    const char* value = entry.parameter ? entry.parameter->GetAttribute(name) : nullptr;
    if (!value && entry.typeEntry)
        value = entry.typeEntry->GetAttribute(name);
    return value;
}

const char* ChildTextOf(const CConfigEntry& entry, const char* name)
{
    const char* text = nullptr;
    if (entry.parameter)
        text = NonEmptyText(entry.parameter->GetChildText(name, kXMLFirstChild, kXMLSubtree));
    if (!text && entry.typeEntry)
        text = NonEmptyText(entry.typeEntry->GetChildText(name, kXMLFirstChild, kXMLSubtree));
    return text;
}

// The match is exact: "True", "1" and a missing attribute all count as false.
bool IsTrueAttribute(const char* attribute)
{
    return attribute && std::strcmp(attribute, "true") == 0;
}

CConfigEntry MakeEntry(CXMLElement* parameter, CXMLElement* typeEntry, const char* sectionName)
{
    CConfigEntry entry;
    entry.parameter = parameter;
    entry.typeEntry = typeEntry;
    // At least one of the two elements must be non-null. Callers meet this by passing uids
    // collected from the same elements that are searched here.
    entry.descriptor = (parameter ? parameter : typeEntry)->GetRoot();
    entry.sectionName = sectionName;
    entry.storedName = AttributeOf(entry, "name");
    entry.type = ChildTextOf(entry, "type");
    entry.defaultText = ChildTextOf(entry, "default");
    entry.defaultFrom = AttributeOf(entry, "defaultfrom");
    entry.allowed = ChildTextOf(entry, "allowed");
    // strtol stops at the first character that is no digit: "12 s" gives 12, and "abc" gives 0,
    // the same as no default.
    entry.defaultNumber = entry.defaultText ? static_cast<int32_t>(std::strtol(entry.defaultText, nullptr, 10)) : 0;
    entry.defaultBool = ParseBool(entry.defaultText);
    entry.numbered = IsTrueAttribute(AttributeOf(entry, "numbered"));
    entry.subnumbered = IsTrueAttribute(AttributeOf(entry, "subnumbered"));
    return entry;
}

}  // namespace

namespace {

// The last serial number given to a table: an entry of a table read again
// (perhaps at the same address) is never taken for one of an earlier table.
std::atomic<uint64_t> g_lastTableSerial{0};

}  // namespace

void CConfigTable::CollectParameterUids(CXMLElement* container, std::vector<const char*>& out)
{
    for (CXMLElement* element = container ? container->child : nullptr; element; element = element->next) {
        if (element->name && std::strcmp(element->name, "parameter") == 0) {
            if (const char* uid = element->GetAttribute("uid"))
                out.push_back(uid);
        }
        // Descends into parameters as well, so nested ones are collected. Repeated uids stay in
        // the list, and the callers drop them.
        CollectParameterUids(element, out);
    }
}

CConfigTable::CConfigTable(CXMLElement* root)
{
    CXMLElement* types = root->FindChild("types", kXMLFirstChild, kXMLSubtree);
    std::vector<const char*> sharedUids;
    CollectParameterUids(types, sharedUids);
    std::string key;
    for (const char* uid : sharedUids) {
        // The empty section leaves a key that starts with the NUL, the form Find cuts out for its
        // shared look-up.
        JoinKey("", uid, key);
        if (!shared_.count(key))
            shared_.emplace(key, MakeEntry(nullptr, FindParameter(types, uid), nullptr));
    }
    CXMLElement* config = root->FindChild("config", kXMLFirstChild, kXMLSubtree);
    for (CXMLElement* section = config ? config->FindChild("section") : nullptr; section;
         section = section->Next("section"))
        AddSection(section, types, sharedUids);
    // Counting starts at 1, so the 0 a fresh CConfigEntry carries matches no table.
    serial_ = ++g_lastTableSerial;
    for (auto& [key, entry] : entries_)
        entry.table = serial_;
    for (auto& [key, entry] : shared_)
        entry.table = serial_;
}

void CConfigTable::AddSection(CXMLElement* section, CXMLElement* types, const std::vector<const char*>& sharedUids)
{
    const char* uid = section->GetAttribute("uid");
    // The set keeps a view of the attribute's text, not a copy. A section without parameters is
    // recorded too, which stops Find from treating it as undeclared.
    if (!uid || !sections_.insert(uid).second)
        return;  // a later section of a uid is never found
    const char* name = section->GetAttribute("name");
    std::vector<const char*> uids;
    CollectParameterUids(section, uids);
    uids.insert(uids.end(), sharedUids.begin(), sharedUids.end());
    std::string key;
    for (const char* parameterUid : uids) {
        JoinKey(uid, parameterUid, key);
        // A uid both in the section and among the shared ones appears twice in the list. Its first
        // pass already joins both elements into one entry, so the second is skipped.
        if (!entries_.count(key))
            entries_.emplace(key, MakeEntry(FindParameter(section, parameterUid),
                                            FindParameter(types, parameterUid), name));
    }
}

void CConfigTable::JoinKey(std::string_view section, std::string_view parameter, std::string& out)
{
    out.assign(section);
    out.push_back('\0');
    out.append(parameter);
}

const CConfigTable& CConfigTable::Of(CXMLElement* root)
{
    // The cast is unchecked: the attachment on a descriptor root must be a CConfigTable.
    return static_cast<const CConfigTable&>(
        root->Attachment([root] { return std::make_unique<CConfigTable>(root); }));
}

const CConfigEntry* CConfigTable::Find(CXMLElement* root, const char* key, const char* sectionUid)
{
    return root ? Of(root).Find(key, sectionUid) : nullptr;
}

const CConfigEntry* CConfigTable::Find(const char* key, const char* sectionUid) const
{
    if (!key || !*key)
        return nullptr;
    // "net:port" gives section "net" and parameter "port", "a:b:c" gives "a" and "b:c", and "port"
    // alone gives "port" for both. With sectionUid given, a colon in key is not a separator.
    std::string_view section;
    std::string_view parameter = key;
    if (sectionUid) {
        section = sectionUid;
    } else if (const char* colon = std::strchr(key, ':')) {
        section = std::string_view(key, static_cast<size_t>(colon - key));
        parameter = colon + 1;
    } else {
        section = key;
    }
    // Most keys fit the buffer, so a read allocates nothing.
    char buffer[256];
    std::string joined;
    std::string_view lookup;
    // The 1 is for the NUL between the uids, so up to 255 characters of both together fit. No
    // terminator is needed because the view carries its length.
    if (section.size() + parameter.size() + 1 <= sizeof buffer) {
        std::memcpy(buffer, section.data(), section.size());
        buffer[section.size()] = '\0';
        std::memcpy(buffer + section.size() + 1, parameter.data(), parameter.size());
        lookup = std::string_view(buffer, section.size() + 1 + parameter.size());
    } else {
        JoinKey(section, parameter, joined);
        lookup = joined;
    }
    auto found = entries_.find(lookup);
    if (found != entries_.end())
        return &found->second;
    // A section the descriptor does not declare: the shared parameter alone,
    // stored in the Default section.
    if (sections_.count(section))
        return nullptr;
    // Dropping the section leaves the NUL and the parameter: "x:port" is looked up here as NUL
    // followed by "port".
    found = shared_.find(lookup.substr(section.size()));
    return found != shared_.end() ? &found->second : nullptr;
}
