// Writing settings by descriptor key, and the stored keys of numbered records.
#include "core/config/config.h"

#include "foundation/containers/name_buckets.h"
#include "core/config/config_param.h"
#include "core/config/config_table.h"
#include "foundation/text/quoting.h"
#include "core/core_result.h"

#include <cstring>

namespace {

bool IsTrue(const char* attribute)
{
    return attribute && std::strcmp(attribute, "true") == 0;
}

// Types whose empty value is a value of its own, stored rather than removed.
bool KeepsEmptyValues(const char* type)
{
    return type && (NamesEqualNoCase(type, "text") || NamesEqualNoCase(type, "flag") ||
                    NamesEqualNoCase(type, "flags"));
}

}  // namespace

void CConfig::BuildStoredKey(const CConfigParam& param, CStr& out, const char* pattern, int32_t record,
                             int32_t subrecord)
{
    if (!pattern || !*pattern)
        return;
    out.Set(0, nullptr);
    if (!IsTrue(param.GetAttribute("numbered", 0))) {
        out.AppendSz(pattern);
        return;
    }
    AppendStoredKey(pattern, IsTrue(param.GetAttribute("subnumbered", 0)), record, subrecord, out);
}

void CConfig::AppendStoredKey(const char* pattern, bool subnumbered, int32_t record, int32_t subrecord, CStr& out)
{
    if (!std::strstr(pattern, "%d") && !std::strstr(pattern, "%ld"))
        return;
    // The numbers are put in place here rather than by a formatter, so that
    // any other "%" of a descriptor's name stays text.
    int32_t numbers[2] = {record < 0 ? 0 : record, record < 0 || subrecord < 0 ? 0 : subrecord};
    int used = 0;
    const int available = subnumbered ? 2 : 1;
    for (const char* p = pattern; *p; ++p) {
        int skip = std::strncmp(p, "%d", 2) == 0 ? 1 : std::strncmp(p, "%ld", 3) == 0 ? 2 : 0;
        if (skip == 0) {
            out.AppendChar(*p);
            continue;
        }
        out.AppendInt(used < available ? numbers[used] : 0);
        ++used;
        p += skip;
    }
}

int32_t CConfig::SetString(CXMLElement* root, const char* key, const char* value, const char* sectionUid,
                           int32_t record, int32_t subrecord)
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    if (!storedKey)
        return kConfigBadKey;
    const char* section = entry->StoredSectionName();

    // What applies when the key is removed: the Default section's line, or
    // the descriptor's default when that section lacks it. Parameters of the
    // Default section itself have none.
    const char* effectiveDefault = nullptr;
    if (!NamesEqualNoCase(section, "default") && DefaultSection()) {
        const CConfigItem* line = DefaultSection()->Find(storedKey);
        effectiveDefault = line ? line->Value() : entry->defaultText;
    }
    if (!effectiveDefault)
        effectiveDefault = "";

    CStr stored(value);
    QuoteEscape(stored);
    bool empty = !value || !*value;
    bool remove;
    if (KeepsEmptyValues(entry->type))
        remove = *effectiveDefault ? !empty && std::strcmp(stored.data, effectiveDefault) == 0 : empty;
    else
        remove = empty || std::strcmp(stored.data, effectiveDefault) == 0;
    if (remove) {
        RemoveKey(section, storedKey);
        return kConfigRemoved;
    }
    return WriteString(section, storedKey, stored.data ? stored.data : "");
}

int32_t CConfig::SetInt(CXMLElement* root, const char* key, int32_t value, const char* sectionUid,
                        int32_t record, int32_t subrecord)
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    if (!storedKey)
        return kConfigBadKey;
    return WriteInt(entry->StoredSectionName(), storedKey, value);
}
