// The typed reads of settings by descriptor key.
#include "core/config/config.h"

#include "foundation/text/binstr.h"
#include "foundation/time/date_parse.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/text_shape.h"
#include "foundation/containers/xsz_list.h"
#include "core/config/config_param.h"
#include "core/config/config_read_cache.h"
#include "core/config/config_table.h"
#include "core/xml/xml_element.h"
#include "foundation/rules/name_match.h"
#include "foundation/text/quoting.h"
#include "core/core_result.h"

#include <cstdlib>
#include <memory>

namespace {

// The default text of a list: the "default" text without its line breaks.
void ListDefault(const CConfigEntry& entry, CStr& out)
{
    // The copy is edited in place, leaving the entry's own text as it was. The length must be
    // taken from RemoveCharsOf, since the text may have become shorter.
    out.Set(0, nullptr);
    out.AppendSz(entry.defaultText);
    if (out.data)
        out.length = RemoveCharsOf(out.length, out.data, "\r\n");
}

// The allowed words of a choice: split at , + | \ and /, no quoting.
std::unique_ptr<CSZList> ChoiceWords(const CConfigEntry& entry)
{
    CStr allowed(entry.allowed);
    allowed.Trim();
    // The unique_ptr takes over the list Tokenize returns, so an empty one is freed here and the
    // caller sees null for "no words".
    std::unique_ptr<CSZList> words(allowed.Tokenize(",+|\\/", 8, nullptr, 0, 0, 0));
    return words && words->count > 0 ? std::move(words) : nullptr;
}

// The allowed words of a flag set: split at , blank + | \ and /, a double
// quote grouping, with the date words expanded.
std::unique_ptr<CXSZList> FlagWords(const CConfigEntry& entry)
{
    CSZBuf allowed(entry.allowed);
    std::unique_ptr<CXSZList> words(allowed.Tokenize(", +|\\/", 8, "\"", 1, 0, 0));
    if (!words || words->count == 0)
        return nullptr;
    ExpandDateWords(*words);
    return words;
}

// *out (when given): the position of text among the choice's allowed words;
// false when the entry allows none.
bool ParseChoice(const CConfigEntry& entry, const CStr& text, int32_t* out)
{
    // The result tells whether the entry has words, not whether text is one of them: for an
    // unlisted text, out receives whatever IndexOfNameIn returns and the read still succeeds.
    const std::unique_ptr<CSZList> words = ChoiceWords(entry);
    if (words && out)
        *out = IndexOfNameIn(text.data, text.length, words->count, words->items);
    return words != nullptr;
}

// *out (when given): the bits of the flag set's allowed words text names;
// false when the entry allows none.
bool ParseFlags(const CConfigEntry& entry, const CStr& text, uint32_t* out)
{
    // As in ParseChoice, false means an entry without words, and out is then left alone.
    const std::unique_ptr<CXSZList> words = FlagWords(entry);
    if (words && out)
        *out = CSZBuf(static_cast<uint32_t>(text.length), text.data).ParseFlagNames(words->count, words->items);
    return words != nullptr;
}

// StringOf, with a stored value's quoting undone.
int32_t UnquotedStringOf(const CConfigItem* item, CStr& out, const char* defaultValue)
{
    // Quotes are undone for result 0 only. A default is handed on as it stands; one inherited from
    // another key has already been through this function.
    int32_t result = CConfigStore::StringOf(item, out, defaultValue);
    if (result == 0)
        Unquote(out);
    return result;
}

// Hands a new list to the caller: null when it holds no item.
template <class List>
void HandOut(List* list, List** out)
{
    // Ownership ends in one of two places: the caller gets the list through out and must delete
    // it, or it is deleted here because nobody asked for it.
    if (list && list->count == 0) {
        delete list;
        list = nullptr;
    }
    if (out)
        *out = list;
    else
        delete list;
}

}  // namespace

// Gives the key as it is written in the configuration, or null for a null entry or one without a
// stored name. A non-null result therefore also proves entry non-null, which the callers rely on.
// The result may point into buffer, so buffer must outlive it, and it should come in empty because
// the key is appended.
const char* CConfig::StoredKey(const CConfigEntry* entry, int32_t record, int32_t subrecord, CStr& buffer)
{
    if (!entry || !entry->storedName || !*entry->storedName)
        return nullptr;
    // The record numbers play no part for an entry that is not numbered.
    if (!entry->numbered)
        return entry->storedName;
    AppendStoredKey(entry->storedName, entry->subnumbered, record, subrecord, buffer);
    return buffer.length > 0 ? buffer.data : nullptr;
}

// Returns 0 once the key is known, even if no such line is stored; the reads then fall back on the
// default. A null entry skips the cache and ends as kConfigBadKey with *item unchanged.
int32_t CConfig::FindLine(const CConfigEntry* entry, int32_t record, int32_t subrecord,
                          const CConfigItem** item) const
{
    if (entry && CConfigReadCache::Find(this, entry, record, subrecord, item))
        return 0;
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    if (!storedKey)
        return kConfigBadKey;
    *item = FindItem(entry->StoredSectionName(), storedKey);
    // What FindItem gave is remembered without a test, so a key that is not stored need not be
    // searched for again either.
    CConfigReadCache::Remember(this, entry, record, subrecord, *item);
    return 0;
}

// Finds the descriptor entry and the stored line together, returning null for a bad key. It puts a
// cache by key text in front of FindLine, whose own cache still needs the entry to be looked up
// first.
const CConfigEntry* CConfig::FindKeyLine(CXMLElement* root, CConfigKey key, const char* sectionUid, int32_t record,
                                         int32_t subrecord, const CConfigItem** item) const
{
    // The key cache goes by the address of the text, which only a fixed key guarantees. Its calls
    // carry no section uid, so a read with one must take the plain way.
    if (!key.Fixed() || sectionUid || !root) {
        const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
        return FindLine(entry, record, subrecord, item) == 0 ? entry : nullptr;
    }
    // The configuration's version and the table's serial are part of what is remembered, so a
    // result is tied to the state it was read from.
    const uint64_t version = Version();
    const uint64_t table = CConfigTable::Of(root).Serial();
    if (const CConfigKeyRead* known =
            CConfigReadCache::FindKey(key, version, table, record, subrecord, kConfigReadLine)) {
        *item = known->item;
        return known->entry;
    }
    CConfigKeyRead read;
    read.entry = CConfigTable::Find(root, key, nullptr);
    // Find may give an entry whose stored key cannot be formed. Resetting read drops that entry,
    // and the failure is remembered like any other result.
    if (FindLine(read.entry, record, subrecord, &read.item) != 0)
        read = CConfigKeyRead();
    CConfigReadCache::RememberKey(key, version, table, record, subrecord, kConfigReadLine, read);
    *item = read.item;
    return read.entry;
}

// Reads the string with its default worked out. A bad key returns before out is touched, which
// GetText and GetStringValue build on.
int32_t CConfig::GetStringAt(CXMLElement* root, CConfigKey key, CStr& out, const char* sectionUid,
                             int32_t record, int32_t subrecord, int depth) const
{
    const CConfigItem* item = nullptr;
    const CConfigEntry* entry = FindKeyLine(root, key, sectionUid, record, subrecord, &item);
    if (!entry)
        return kConfigBadKey;
    // The default may be the value of another key, read with the same record numbers. If A takes
    // its default from B and A is not stored, the result is B's value, or B's default. If B is a
    // bad key, A's own default text is used. The depth limit ends chains that lead back to
    // themselves.
    if (entry->defaultFrom && depth < kMaxDefaultFromDepth) {
        CStr inherited;
        if (GetStringAt(entry->descriptor, entry->defaultFrom, inherited, nullptr, record, subrecord, depth + 1) !=
            -2)
            return UnquotedStringOf(item, out, inherited.data);
    }
    return UnquotedStringOf(item, out, entry->defaultText);
}

int32_t CConfig::GetString(CXMLElement* root, CConfigKey key, CStr& out, const char* sectionUid,
                           int32_t record, int32_t subrecord) const
{
    return GetStringAt(root, key, out, sectionUid, record, subrecord, 0);
}

std::string CConfig::GetStringValue(CXMLElement* root, CConfigKey key, const char* sectionUid, int32_t record) const
{
    CStr value;
    // The result code is dropped: a bad key leaves value unset and so gives an empty string, which
    // the caller cannot tell from an empty setting.
    GetStringAt(root, key, value, sectionUid, record, -1, 0);
    return value.data ? std::string(value.data, static_cast<size_t>(value.length)) : std::string();
}

int32_t CConfig::GetText(CXMLElement* root, CConfigKey key, CSZBuf& out, const char* sectionUid,
                         int32_t record, int32_t subrecord) const
{
    CStr text;
    int32_t result = GetStringAt(root, key, text, sectionUid, record, subrecord, 0);
    // On a bad key out keeps what the caller had in it.
    if (result != -2)
        out.Set(static_cast<uint32_t>(text.length), text.data);
    return result;
}

// The uncached read behind GetNumberAt. The two call each other: following defaultFrom goes back
// through GetNumberAt, so an inherited number can come from the cache, with depth counting the
// steps.
int32_t CConfig::ReadNumber(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                            int32_t record, int32_t subrecord, int depth, ConfigReadKind kind) const
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    // Taken before the key is checked, because a bad key still has to give GetInt a number;
    // without an entry that is 0.
    int32_t defaultValue = !entry ? 0 : kind == kConfigReadBool ? entry->defaultBool : entry->defaultNumber;
    const CConfigItem* item = nullptr;
    if (FindLine(entry, record, subrecord, &item) != 0) {
        if (kind == kConfigReadInt && out)
            *out = defaultValue;
        return kConfigBadKey;
    }
    if (entry->defaultFrom && depth < kMaxDefaultFromDepth) {
        int32_t inherited = 0;
        // The kind is passed on, so a bool inherits a value read as a bool. A bad key at the other
        // end leaves the entry's own default in place.
        if (GetNumberAt(entry->descriptor, entry->defaultFrom, &inherited, nullptr, record, subrecord, depth + 1,
                        kind) != -2)
            defaultValue = inherited;
    }
    // Int and long share IntOf; the two kinds differ in what a bad key does to out.
    return kind == kConfigReadBool ? BoolOf(item, out, defaultValue) : IntOf(item, out, defaultValue);
}

int32_t CConfig::GetNumberAt(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                             int32_t record, int32_t subrecord, int depth, ConfigReadKind kind) const
{
    // Same condition as in FindKeyLine: a key without a fixed address, or read with a section uid,
    // is worked out anew.
    if (!key.Fixed() || sectionUid || !root)
        return ReadNumber(root, key, out, sectionUid, record, subrecord, depth, kind);
    const uint64_t version = Version();
    const uint64_t table = CConfigTable::Of(root).Serial();
    const CConfigKeyRead* known = CConfigReadCache::FindKey(key, version, table, record, subrecord, kind);
    // Declared outside the branch because known may point to it until the function returns.
    CConfigKeyRead read;
    if (!known) {
        // Read into read.number and not into out, so that the full result is remembered even when
        // the caller passes no out, and a bad key cannot overwrite the caller's value.
        read.result = ReadNumber(root, key, &read.number, nullptr, record, subrecord, depth, kind);
        CConfigReadCache::RememberKey(key, version, table, record, subrecord, kind, read);
        known = &read;
    }
    // A bad key leaves the value alone, except that GetInt gives its default.
    if (out && (known->result != -2 || kind == kConfigReadInt))
        *out = known->number;
    return known->result;
}

int32_t CConfig::GetInt(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                        int32_t record, int32_t subrecord) const
{
    // With a bad key out still receives a number: the entry's default, or 0 where there is no
    // entry.
    return GetNumberAt(root, key, out, sectionUid, record, subrecord, 0, kConfigReadInt);
}

int32_t CConfig::GetLong(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                         int32_t record, int32_t subrecord) const
{
    // Reads like GetInt, but a bad key leaves out as it was, so the caller can set its own
    // fallback beforehand.
    return GetNumberAt(root, key, out, sectionUid, record, subrecord, 0, kConfigReadLong);
}

int32_t CConfig::GetBool(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                         int32_t record, int32_t subrecord) const
{
    // As with GetLong, a bad key leaves out alone. The default comes from the entry's defaultBool,
    // not from its defaultNumber.
    return GetNumberAt(root, key, out, sectionUid, record, subrecord, 0, kConfigReadBool);
}

int32_t CConfig::GetTimeOfDay(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                              int32_t record, int32_t subrecord) const
{
    CStr text;
    int32_t result = GetStringAt(root, key, text, sectionUid, record, subrecord, 0);
    // Unlike the number reads, this writes out for a bad key too, with what ParseTimeOfDay makes
    // of an empty text.
    if (out)
        *out = ParseTimeOfDay(result == -2 ? "" : text.data ? text.data : "");
    return result;
}

int32_t CConfig::GetPassword(CXMLElement* root, const char* key, CStr& out, const char* sectionUid,
                             int32_t record, int32_t subrecord) const
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    if (!storedKey) {
        // Emptied so that a caller who ignores the result does not go on with an earlier content
        // of out.
        out.Set(0, nullptr);
        return kConfigBadKey;
    }
    // Passwords go past the read caches, and the default is the entry's own text; defaultFrom is
    // not followed.
    return ReadPassword(entry->StoredSectionName(), storedKey, out, entry->defaultText);
}

// Common first half of GetList and GetXSZList: the text before it is split. Quotes are left in,
// since Tokenize needs them to keep a quoted comma inside one item.
int32_t CConfig::ReadListText(CXMLElement* root, const char* key, const char* sectionUid, int32_t record,
                              int32_t subrecord, CStr& text) const
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    // This test must come before ListDefault, which dereferences entry.
    if (!storedKey)
        return kConfigBadKey;
    CStr defaultValue;
    ListDefault(*entry, defaultValue);
    return ReadString(entry->StoredSectionName(), storedKey, text, defaultValue.data);
}

int32_t CConfig::GetList(CXMLElement* root, const char* key, CSZList** out, const char* sectionUid,
                         int32_t record, int32_t subrecord) const
{
    CStr text;
    int32_t result = ReadListText(root, key, sectionUid, record, subrecord, text);
    // A bad key and a list without items both give the caller null, so the result code has to tell
    // them apart. A list that is handed out belongs to the caller.
    HandOut(result != -2 ? text.Tokenize(",", 8, "\"", 1, 0, 0) : nullptr, out);
    return result;
}

int32_t CConfig::GetXSZList(CXMLElement* root, const char* key, CXSZList** out, const char* sectionUid,
                            int32_t record, int32_t subrecord) const
{
    CStr text;
    int32_t result = ReadListText(root, key, sectionUid, record, subrecord, text);
    // The text goes into a CSZBuf because its Tokenize is the one that makes a CXSZList; the
    // splitting arguments are the same as in GetList.
    CSZBuf value(static_cast<uint32_t>(text.length), text.data);
    HandOut(result != -2 ? value.Tokenize(",", 8, "\"", 1, 0, 0) : nullptr, out);
    return result;
}

// Common part of GetChoice and GetFlags: finds the text, stored or default, and has parse turn it
// into a value. Returns 0 for a stored text, -1 for the default, and kConfigBadKey when the key is
// bad or the entry allows no words.
int32_t CConfig::ReadWords(CXMLElement* root, const char* key, const char* sectionUid, int32_t record,
                           int32_t subrecord, const std::function<bool(const CConfigEntry&, const CStr&)>& parse) const
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    CStr buffer;
    const char* storedKey = StoredKey(entry, record, subrecord, buffer);
    if (!storedKey)
        return kConfigBadKey;
    CStr text;
    int32_t result = 0;
    // Read without a default so that a missing line shows up as a non-zero result; the default
    // text is then filled in here and goes through the same parse.
    if (ReadString(entry->StoredSectionName(), storedKey, text, nullptr) != 0) {
        text.Set(0, nullptr);
        text.AppendSz(entry->defaultText);
        result = -1;
    }
    return parse(*entry, text) ? result : kConfigBadKey;
}

int32_t CConfig::GetChoice(CXMLElement* root, const char* key, int32_t* out, const char* sectionUid,
                           int32_t record, int32_t subrecord) const
{
    // The lambda carries the out pointer, so the position is written during the call. Where the
    // result is kConfigBadKey, out has not been written.
    return ReadWords(root, key, sectionUid, record, subrecord,
                     [out](const CConfigEntry& entry, const CStr& text) { return ParseChoice(entry, text, out); });
}

int32_t CConfig::GetFlags(CXMLElement* root, const char* key, uint32_t* out, const char* sectionUid,
                          int32_t record, int32_t subrecord) const
{
    // Same path as GetChoice, but several words may be named and their bits are combined in out.
    return ReadWords(root, key, sectionUid, record, subrecord,
                     [out](const CConfigEntry& entry, const CStr& text) { return ParseFlags(entry, text, out); });
}
