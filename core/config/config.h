// The application's configuration: a settings store (config_store.h) that
// refuses encrypted files, keeps a backup copy, and reads and writes settings
// by descriptor key.
//
// Components name a setting by its descriptor key (config_key.h) and use the
// typed accessors below, which find the stored section name and key in the
// descriptor's table (config_table.h, read once per descriptor) and fall
// back to the descriptor's default. The Read operations work on stored names directly.
#pragma once

#include "core/config/config_key.h"
#include "core/config/config_read_cache.h"
#include "core/config/config_store.h"

#include <cstdint>
#include <functional>
#include <string>

class CConfigParam;
struct CConfigEntry;
class CSZBuf;
class CSZList;
class CWildList;
class CXMLElement;
class CXSZList;

class CConfig : public CConfigStore {
public:
    CConfig() = default;
    explicit CConfig(const char* path) : CConfigStore(path) {}

    // As CConfigStore::Load, but kConfigNoFile when the file does not exist and kConfigEncrypted (the
    // store unchanged) when it begins with the encrypted-file header.
    int32_t Load() override;
    // Makes the file's modification time now without changing it; kConfigOk or kConfigNoFile.
    virtual int32_t Touch();
    // SaveFile to path, or to the file name with ".backup" appended.
    virtual int32_t SaveCopy(const char* path);

    // Reads with the results of ReadString: kConfigOk found, kConfigDefault not found (out = the
    // default), kConfigBadKey for a null or empty key. ReadText is ReadString into a
    // CSZBuf. ReadLong is ReadInt but leaves out alone on kConfigBadKey; ReadBool reads
    // the stored value with ParseBool and leaves out alone on kConfigBadKey.
    int32_t ReadText(const char* section, const char* key, CSZBuf& out, const char* defaultValue) const;
    int32_t ReadLong(const char* section, const char* key, int32_t* out, int32_t defaultValue) const;
    int32_t ReadBool(const char* section, const char* key, int32_t* out, int32_t defaultValue) const;
    // What a found line (null: none) reads as, with the results of ReadBool.
    static int32_t BoolOf(const CConfigItem* item, int32_t* out, int32_t defaultValue);
    // On 0, *out is a new list of the value's items cut at "," (a double
    // quote groups, items unquoted); otherwise *out is left alone.
    int32_t ReadList(const char* section, const char* key, CSZList** out) const;
    // ReadString, then the value unquoted and, when it is the RSA string form
    // of a password, decrypted; a plain-text password reads as it stands.
    int32_t ReadPassword(const char* section, const char* key, CStr& out, const char* defaultValue) const;

    // Typed accessors. root is the descriptor document's root element, key a
    // descriptor key (with sectionUid given, a parameter uid of that
    // section), record and subrecord the numbers of a numbered parameter (-1
    // when not used). Results: 0 the value was found in the file (in its
    // section or the Default section), kConfigDefault it was not (out holds the
    // default), kConfigBadKey bad key (the descriptor does not define it, it has no
    // stored name, a numbered parameter's name has no "%d", or a choice or
    // flag set has no allowed words). They never log.
    //
    // GetString and GetText trim the stored value and undo the quoting of
    // SetString; on kConfigBadKey out is unchanged. GetInt reads the stored value with
    // ParseLongGrouped and sets out to the default on kConfigBadKey (0 for an undefined
    // key); GetLong and GetBool leave out alone on kConfigBadKey. A "defaultfrom"
    // attribute makes another key's value the default of these five and of
    // GetTimeOfDay (seconds since midnight; 0 on kConfigBadKey).
    //
    // A read by a fixed key (ConfigKey) without a section uid is remembered
    // by the thread until the store changes or the descriptor is read again
    // (config_read_cache.h): reads of the same key cost a few compares.
    int32_t GetString(CXMLElement* root, CConfigKey key, CStr& out, const char* sectionUid = nullptr,
                      int32_t record = -1, int32_t subrecord = -1) const;
    // GetString's value as a string: empty when the key has none.
    std::string GetStringValue(CXMLElement* root, CConfigKey key, const char* sectionUid = nullptr,
                               int32_t record = -1) const;
    int32_t GetText(CXMLElement* root, CConfigKey key, CSZBuf& out, const char* sectionUid = nullptr,
                    int32_t record = -1, int32_t subrecord = -1) const;
    int32_t GetInt(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid = nullptr,
                   int32_t record = -1, int32_t subrecord = -1) const;
    int32_t GetLong(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid = nullptr,
                    int32_t record = -1, int32_t subrecord = -1) const;
    int32_t GetBool(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid = nullptr,
                    int32_t record = -1, int32_t subrecord = -1) const;
    int32_t GetTimeOfDay(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid = nullptr,
                         int32_t record = -1, int32_t subrecord = -1) const;
    // From this file only, decrypted when stored in the RSA string form;
    // empty on kConfigBadKey.
    int32_t GetPassword(CXMLElement* root, const char* key, CStr& out, const char* sectionUid = nullptr,
                        int32_t record = -1, int32_t subrecord = -1) const;
    // *out becomes a new list of the value's items cut at "," (a double
    // quote groups; empty items dropped), or null for an empty value or on
    // kConfigBadKey. The list that *out pointed to is not deleted.
    int32_t GetList(CXMLElement* root, const char* key, CSZList** out, const char* sectionUid = nullptr,
                    int32_t record = -1, int32_t subrecord = -1) const;
    int32_t GetXSZList(CXMLElement* root, const char* key, CXSZList** out, const char* sectionUid = nullptr,
                       int32_t record = -1, int32_t subrecord = -1) const;
    // As GetList, into a new case-insensitive wildcard list; the list that
    // *out pointed to is deleted first.
    int32_t GetWildList(CXMLElement* root, const char* key, CWildList** out, const char* sectionUid = nullptr,
                        int32_t record = -1, int32_t subrecord = -1) const;
    // The position of the value among the allowed words (ignoring case; 0 for
    // a word not listed); on kConfigDefault the position of the default.
    int32_t GetChoice(CXMLElement* root, const char* key, int32_t* out, const char* sectionUid = nullptr,
                      int32_t record = -1, int32_t subrecord = -1) const;
    // Bit i + 1 for each allowed word i the value names; "All" sets bits 0 to
    // 23, "None" none.
    int32_t GetFlags(CXMLElement* root, const char* key, uint32_t* out, const char* sectionUid = nullptr,
                     int32_t record = -1, int32_t subrecord = -1) const;

    // Writes the value quoted for storage, or removes the key when the value
    // is what applies without it (the Default section's value or the
    // descriptor's default): kConfigOk written, kConfigRemoved or kConfigBadKey.
    int32_t SetString(CXMLElement* root, const char* key, const char* value, const char* sectionUid = nullptr,
                      int32_t record = -1, int32_t subrecord = -1);
    // Always writes "%d": kConfigOk, or kConfigBadKey for a bad key.
    int32_t SetInt(CXMLElement* root, const char* key, int32_t value, const char* sectionUid = nullptr,
                   int32_t record = -1, int32_t subrecord = -1);

    // The stored key of a parameter: pattern itself, or for a numbered
    // parameter the pattern with its "%d" (or "%ld") replaced by the record
    // (0 when negative) and, when subnumbered, a second one by the
    // sub-record; empty for a numbered pattern without "%d". A null or empty
    // pattern leaves out unchanged.
    static void BuildStoredKey(const CConfigParam& param, CStr& out, const char* pattern, int32_t record,
                               int32_t subrecord);

private:
    // A defaultfrom chain longer than this is taken for a loop and ends.
    static constexpr int kMaxDefaultFromDepth = 8;

    // The stored key of a parameter: its name, or for a numbered one the name
    // with the numbers put in, made in buffer; null when it has none (or
    // entry is null).
    static const char* StoredKey(const CConfigEntry* entry, int32_t record, int32_t subrecord, CStr& buffer);
    // Appends the numbered pattern with its "%d" (or "%ld") replaced by the
    // numbers as BuildStoredKey says; nothing for a pattern without "%d".
    static void AppendStoredKey(const char* pattern, bool subnumbered, int32_t record, int32_t subrecord,
                                CStr& out);
    // The line entry's setting reads (null when the file has none), looked
    // up once per thread and store version (config_read_cache.h): kConfigOk, or kConfigBadKey
    // when the parameter has no stored key.
    int32_t FindLine(const CConfigEntry* entry, int32_t record, int32_t subrecord, const CConfigItem** item) const;
    // The entry of key, with the line its setting reads in *item (null when
    // the file has none); null for a bad key. A fixed key read without a
    // section uid is answered from what this thread remembered of it.
    const CConfigEntry* FindKeyLine(CXMLElement* root, CConfigKey key, const char* sectionUid, int32_t record,
                                    int32_t subrecord, const CConfigItem** item) const;
    int32_t GetStringAt(CXMLElement* root, CConfigKey key, CStr& out, const char* sectionUid, int32_t record,
                        int32_t subrecord, int depth) const;
    // Reads a choice or flag set: parse gets key's entry and its stored
    // value (answer kConfigOk) or its descriptor default (answer kConfigDefault), and answers
    // false when the entry allows no words; kConfigBadKey then, and when key names no
    // entry or the entry has no stored key.
    int32_t ReadWords(CXMLElement* root, const char* key, const char* sectionUid, int32_t record, int32_t subrecord,
                      const std::function<bool(const CConfigEntry&, const CStr&)>& parse) const;
    // The value of a list parameter, or its default without line breaks.
    int32_t ReadListText(CXMLElement* root, const char* key, const char* sectionUid, int32_t record,
                         int32_t subrecord, CStr& text) const;
    // A number read of kind; GetNumberAt answers a fixed key read without a
    // section uid from what this thread remembered of it, else reads.
    int32_t GetNumberAt(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid,
                        int32_t record, int32_t subrecord, int depth, ConfigReadKind kind) const;
    int32_t ReadNumber(CXMLElement* root, CConfigKey key, int32_t* out, const char* sectionUid, int32_t record,
                       int32_t subrecord, int depth, ConfigReadKind kind) const;
};
