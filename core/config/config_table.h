// The configuration descriptor read once into a table: each descriptor key
// (section uid and parameter uid) to what the typed accessors need of its
// parameter, so that a read is a hash look-up rather than a walk of the XML.
//
// The table is made from a descriptor root on the first read and kept with
// that element (CXMLElement::Attachment); it points into the document and
// goes with it. A key resolves as CConfigParam describes: the first section
// of its uid, the first parameter of the uid below it, and the shared
// parameter of the uid in "types", which supplies what the section's own
// parameter leaves out.
#pragma once

#include "core/xml/xml_element.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One resolved parameter. Each text is the section parameter's, else the
// shared parameter's; null when neither has it (a child element without
// text counts as missing).
struct CConfigEntry {
    CXMLElement* parameter = nullptr;   // the section's parameter of the uid
    CXMLElement* typeEntry = nullptr;   // the shared parameter of the uid
    CXMLElement* descriptor = nullptr;  // the document root, where "defaultfrom" keys resolve
    const char* sectionName = nullptr;  // the section's "name"; null when none
    const char* storedName = nullptr;   // the "name" attribute: the stored key or its pattern
    const char* type = nullptr;         // the "type" text
    const char* defaultText = nullptr;  // the "default" text
    const char* defaultFrom = nullptr;  // the "defaultfrom" attribute
    const char* allowed = nullptr;      // the "allowed" text
    int32_t defaultNumber = 0;          // the default text's leading decimal number (blanks and a sign taken)
    int32_t defaultBool = 0;            // the default text as a flag (ParseBool)
    uint64_t table = 0;                 // the serial number of the table holding it, never reused
    bool numbered = false;              // "numbered" is "true"
    bool subnumbered = false;           // "subnumbered" is "true"

    // The section name of the configuration file: the section's name, or
    // "Default" for a parameter of no declared section.
    const char* StoredSectionName() const { return sectionName ? sectionName : "Default"; }
};

class CConfigTable : public CXMLAttachment {
public:
    // Reads the descriptor below root: its "config" sections and "types".
    explicit CConfigTable(CXMLElement* root);

    // The table of the descriptor root, made on the first call.
    static const CConfigTable& Of(CXMLElement* root);

    // The parameter a key names, or null when neither its section nor the
    // shared parameters define it (or the key is null or empty). With
    // sectionUid given, key is the parameter uid alone; otherwise it is cut
    // at its first colon (a key without one serves as both uids).
    const CConfigEntry* Find(const char* key, const char* sectionUid) const;
    // Find on the descriptor table of root; null for a null root.
    static const CConfigEntry* Find(CXMLElement* root, const char* key, const char* sectionUid);
    // The table's serial number: every table gets one no earlier table had.
    uint64_t Serial() const { return serial_; }
    // Appends the uids of the "parameter" elements anywhere below container
    // (none for a null container), in document order.
    static void CollectParameterUids(CXMLElement* container, std::vector<const char*>& out);

private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Map = std::unordered_map<std::string, CConfigEntry, KeyHash, std::equal_to<>>;

    // The table's key of a section uid and a parameter uid: the two joined
    // by a NUL, which no uid holds; an empty section for the shared ones.
    static void JoinKey(std::string_view section, std::string_view parameter, std::string& out);
    void AddSection(CXMLElement* section, CXMLElement* types, const std::vector<const char*>& sharedUids);

    Map entries_;  // section parameters, and every section's shared ones
    Map shared_;   // the shared parameters alone, for keys of no section
    std::unordered_set<std::string_view, KeyHash, std::equal_to<>> sections_;  // the section uids
    uint64_t serial_ = 0;
};
