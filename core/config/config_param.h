// A descriptor key resolved against the configuration descriptor.
//
// A descriptor key is a section uid, a colon and a parameter uid
// ("smtpserver:domains"; the parameter uid may hold colons of its own). The
// descriptor's "config" element holds "section" elements (uid, name), each
// with its "parameter" elements (uid, name, numbered, subnumbered,
// defaultfrom; children default, type, allowed); its "types" element holds
// parameters shared by every section, which supply what a section's own
// parameter leaves out. A CConfigParam points into the descriptor document
// and must not outlive it.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

class CXMLElement;
class CXSZList;

class CConfigParam {
public:
    CStr sectionName;                     // the section's "name"; null data when none
    CXMLElement* page = nullptr;          // consulted first when asked (help pages)
    CXMLElement* parameter = nullptr;     // the section's parameter of the uid
    CXMLElement* typeEntry = nullptr;     // the shared parameter of the uid
    int32_t option = 0;

    // With sectionUid given, key is the parameter uid alone; otherwise it is
    // cut at its first colon (a key without one serves as both uids).
    CConfigParam(CXMLElement* root, const char* key, const char* sectionUid, int32_t option);
    CConfigParam(CXMLElement* page, CXMLElement* root, const char* key, const char* sectionUid,
                 int32_t option);
    CConfigParam(const CConfigParam&) = delete;
    CConfigParam& operator=(const CConfigParam&) = delete;
    virtual ~CConfigParam();

    // Whether the key named anything at all.
    bool Resolved() const { return parameter || typeEntry; }
    // The attribute from the page (usePage), else the parameter, else the
    // shared entry; null when none has it.
    const char* GetAttribute(const char* name, int usePage) const;
    // The text of the first child of that name: the page's direct children
    // (usePage), else anywhere below the parameter, else below the shared
    // entry; an element without text counts as missing.
    const char* GetChildText(const char* name, int usePage) const;
    // The element itself, from the same places, found with FindChild in mode.
    CXMLElement* FindElement(const char* name, int usePage, int mode) const;
    // The section name of the configuration file: the section's name, or
    // "Default" for a parameter of no declared section.
    const char* StoredSectionName() const;

private:
    void Resolve(CXMLElement* root, const char* key, const char* sectionUid);
};

// Replaces the items "$months$" and "$weekdays$" by the twelve month names
// and the seven weekday names (Sunday first) of the locale, appended at the
// end in calendar order; the other items keep their order.
void ExpandDateWords(CXSZList& list);
