// The settings store: sections and lines in file order, the file they come
// from, and reads and writes by section name and key.
#include "core/config/config_store.h"

#include "foundation/files/file_data.h"
#include "foundation/files/file_replace.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/string_trim.h"
#include "foundation/text/text_shape.h"
#include "foundation/text/quoting.h"
#include "core/core_result.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Gives a zero-terminated copy from malloc, or null when memory runs out. Values must come from
// malloc or strdup because the item releases them with free.
char* CopyOf(const char* bytes, int32_t length)
{
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy) {
        std::memcpy(copy, bytes, static_cast<size_t>(length));
        copy[length] = 0;
    }
    return copy;
}

constexpr const char* kDefaultSectionName = "Default";

}  // namespace

CConfigItem::CConfigItem(const char* keptLine, int32_t length) : line(length, keptLine) {}

CConfigItem::CConfigItem(const char* key, int32_t keyLength, const char* value, int32_t valueLength)
    : line(keyLength, key)
{
    name = CopyOf(key, keyLength);
    data = value ? CopyOf(value, valueLength) : nullptr;
}

CConfigItem::~CConfigItem()
{
    std::free(data);
}

void CConfigItem::SetValue(const char* value)
{
    // The old value is freed before the new one is copied, so value must not point into the item's
    // current value.
    std::free(data);
    data = value ? strdup(value) : nullptr;
}

CConfigSection::CConfigSection(const char* sectionName, int32_t nameLength)
    : writtenName(nameLength, sectionName)
{
    name = CopyOf(sectionName, nameLength);
}

CConfigSection::~CConfigSection()
{
    // A section that never got a line has no list; deleting null does nothing.
    delete Items();
}

CConfigItem* CConfigSection::Find(const char* key) const
{
    return Items() ? static_cast<CConfigItem*>(Items()->Find(key)) : nullptr;
}

void CConfigSection::AddItem(CConfigItem* item)
{
    if (!Items())
        data = new CNamedList(kItemBuckets);
    Items()->AddLast(item);
}

namespace {

// The last version given to any store: versions are never reused, so that a
// look-up remembered for a store that changed or was deleted (and another
// made at its address) never matches.
std::atomic<uint64_t> g_lastStoreVersion{0};

}  // namespace

// The counter is raised before its value is taken, so the first store gets 1 and 0 stays free for
// cache slots that were never filled.
CConfigStore::CConfigStore() : CNamedList(kSectionBuckets), version_(++g_lastStoreVersion) {}

CConfigStore::CConfigStore(const char* path) : CNamedList(kSectionBuckets), version_(++g_lastStoreVersion)
{
    SetFileName(path);
}

// Must run after the edit, not before it: the release store pairs with the acquire load in
// Version(), so a thread that sees the new number also sees the edit. A line remembered at version
// 7 no longer matches once the store has moved to 8, and is looked up again.
void CConfigStore::Changed()
{
    version_.store(++g_lastStoreVersion, std::memory_order_release);
}

CConfigStore::~CConfigStore()
{
    DeleteSections();
}

void CConfigStore::SetFileName(const char* path)
{
    fileName.Set(0, nullptr);
    fileName.AppendSz(path);
}

bool CConfigStore::IsDefaultSection(const char* name)
{
    // The case counts here, although look-ups ignore it: a section written "default" does not
    // become the fallback.
    return name && std::strcmp(name, kDefaultSectionName) == 0;
}

CConfigSection* CConfigStore::FindSection(const char* sectionName) const
{
    return static_cast<CConfigSection*>(Find(sectionName));
}

void CConfigStore::AddSection(CConfigSection* section)
{
    // Tested before AddLast, because indexing lower-cases the name and "default" would no longer
    // match.
    bool isDefault = IsDefaultSection(section->name);
    AddLast(section);
    if (isDefault)
        defaultSection_ = section;
    Changed();
}

void CConfigStore::DeleteSections()
{
    DeleteAll();
    // The section it pointed to has just been deleted with the others.
    defaultSection_ = nullptr;
    Changed();
}

int32_t CConfigStore::LoadBytes(const char* bytes, int32_t length)
{
    // Checked before anything is deleted, so a failed read leaves the held sections alone. The
    // length serves only this check: LoadText is given none, so bytes must end with a zero.
    if (!bytes || length < 2)
        return kConfigNoFile;
    DeleteSections();
    return LoadText(bytes);
}

int32_t CConfigStore::Load()
{
    char* bytes = nullptr;
    int32_t length = ReadFileRaw(fileName.data, &bytes, nullptr, nullptr, "rb");
    int32_t result = LoadBytes(bytes, length);
    std::free(bytes);
    return result;
}

int32_t CConfigStore::LoadFile(const char* path)
{
    if (!path || !*path)
        return kConfigBadKey;
    SetFileName(path);
    return Load();
}

// The whole text is built before the target is touched, and lastText changes only after a
// successful write, so it keeps matching what was last loaded or saved.
int32_t CConfigStore::SaveTo(const char* target)
{
    CStr text;
    WriteText(text);
    if (text.length < 2) {
        saveError = ENODATA;
        return kConfigNoFile;
    }
    if (WriteFileReplace(target, text.length, text.data) <= 1) {
        // Falls back to EIO when errno is 0, since a saveError of 0 would mean that the save
        // worked.
        saveError = errno ? errno : EIO;
        return kConfigNoFile;
    }
    saveError = 0;
    lastText.Set(text.length, text.data);
    return 0;
}

int32_t CConfigStore::SaveFile(const char* path)
{
    // Saving to another path leaves fileName as it is, so a later save without a path still goes
    // to the old file.
    return SaveTo(path && *path ? path : fileName.data);
}

CConfigItem* CConfigStore::FindItem(const char* sectionName, const char* key) const
{
    CConfigSection* section = FindSection(sectionName);
    if (!section)
        section = defaultSection_;
    // A line that exists without a value still counts as found and hides the Default section's
    // line. With "port" missing in the named section and present in Default, the second look-up
    // supplies it; the last test avoids searching Default twice.
    CConfigItem* item = section ? section->Find(key) : nullptr;
    if (!item && defaultSection_ && defaultSection_ != section)
        item = defaultSection_->Find(key);
    return item;
}

int32_t CConfigStore::ReadString(const char* section, const char* key, CStr& out,
                                 const char* defaultValue) const
{
    if (!key || !*key)
        return kConfigBadKey;
    return StringOf(FindItem(section, key), out, defaultValue);
}

int32_t CConfigStore::StringOf(const CConfigItem* item, CStr& out, const char* defaultValue)
{
    if (!item) {
        out.Set(0, nullptr);
        out.AppendSz(defaultValue);
        return kConfigDefault;
    }
    // Only a stored value is trimmed; the default above is handed over as given.
    const std::string_view value = TrimmedView(item->Value() ? item->Value() : "");
    out.Set(static_cast<int32_t>(value.size()), value.data());
    return 0;
}

int32_t CConfigStore::ReadInt(const char* section, const char* key, int32_t* out,
                              int32_t defaultValue) const
{
    if (!key || !*key) {
        if (out)
            *out = defaultValue;
        return kConfigBadKey;
    }
    return IntOf(FindItem(section, key), out, defaultValue);
}

int32_t CConfigStore::IntOf(const CConfigItem* item, int32_t* out, int32_t defaultValue)
{
    // out may be null when the caller only wants to know whether the line exists.
    if (out)
        *out = item ? ParseLongGrouped(item->Value()) : defaultValue;
    return item ? kConfigOk : kConfigDefault;
}

int32_t CConfigStore::WriteString(const char* sectionName, const char* key, const char* value)
{
    if (!key || !*key)
        return kConfigBadKey;
    if (!sectionName)
        sectionName = "";
    // Looks for the named section alone, without the fallback that reads use, so a write to a
    // missing section creates it and leaves Default untouched.
    CConfigSection* section = FindSection(sectionName);
    if (!section) {
        section = new CConfigSection(sectionName, static_cast<int32_t>(std::strlen(sectionName)));
        AddSection(section);
    }
    // A line break inside a value would end its line and could start a new
    // line or section; such a value is stored in the quoted form that the
    // typed readers undo.
    CStr quoted;
    if (value && std::strpbrk(value, "\r\n")) {
        quoted.AppendSz(value);
        QuoteEscape(quoted);
        // value now points into quoted, which therefore has to live until the item has made its
        // copy.
        value = quoted.data;
    }
    // Find gives the last line of a repeated key, which is also the one that reads use, so the new
    // value takes effect while earlier duplicates stay.
    if (CConfigItem* item = section->Find(key)) {
        item->SetValue(value);
    } else {
        int32_t keyLength = static_cast<int32_t>(std::strlen(key));
        section->AddItem(
            new CConfigItem(key, keyLength, value, value ? static_cast<int32_t>(std::strlen(value)) : 0));
    }
    Changed();
    return 0;
}

int32_t CConfigStore::WriteInt(const char* section, const char* key, int32_t value)
{
    CStr text;
    text.Format("%d", value);
    return WriteString(section, key, text.data);
}

int32_t CConfigStore::WriteList(const char* section, const char* key, const CSZList* list)
{
    CStr text;
    if (list)
        list->Join(text, ",", 0, 0);
    return WriteString(section, key, text.data);
}

int32_t CConfigStore::RemoveKey(const char* sectionName, const char* key)
{
    if (!key || !*key)
        return kConfigBadKey;
    CConfigSection* section = FindSection(sectionName);
    // A missing or empty section counts as success and keeps the version, so remembered look-ups
    // stay valid.
    if (!section || !section->Items() || section->Items()->GetCount() == 0)
        return 0;
    // Every line of the key goes: a duplicate left behind would keep a value
    // in force that the caller meant to remove.
    int removed = 0;
    // Remove only takes the item out of the list and hands it over, so it is deleted here. With
    // three lines of the key the loop runs three times and ends on null.
    while (CHashItem* item = section->Items()->Remove(key)) {
        delete item;
        ++removed;
    }
    Changed();
    return removed ? kConfigOk : kConfigBadKey;
}
