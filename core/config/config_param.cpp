/*
 * Looks a descriptor key up once, in the constructor, and answers later reads from what was found.
 * The attribute, text and element reads go from the most specific source to the most general and
 * stop at the first answer: the page if the caller asks for it, then the section's parameter, then
 * the shared entry. They change nothing in the object, so a key that resolved to nothing reads as
 * null unless the page has the answer. ExpandDateWords stands apart and works on a plain list.
 */
#include "core/config/config_param.h"

#include "foundation/text/binstr.h"
#include "foundation/text/binstr_take.h"
#include "foundation/time/calendar_date.h"
#include "foundation/containers/xsz_list.h"
#include "core/config/config_table.h"
#include "core/xml/xml_element.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Makes empty text null, so that the null tests in GetChildText move on to the next source.
const char* TextOf(const char* text)
{
    return text && *text ? text : nullptr;
}

}  // namespace

CConfigParam::CConfigParam(CXMLElement* root, const char* key, const char* sectionUid, int32_t paramOption)
    : option(paramOption)
{
    Resolve(root, key, sectionUid);
}

CConfigParam::CConfigParam(CXMLElement* pageElement, CXMLElement* root, const char* key,
                           const char* sectionUid, int32_t paramOption)
    : page(pageElement), option(paramOption)
{
    Resolve(root, key, sectionUid);
}

CConfigParam::~CConfigParam() = default;

void CConfigParam::Resolve(CXMLElement* root, const char* key, const char* sectionUid)
{
    const CConfigEntry* entry = CConfigTable::Find(root, key, sectionUid);
    if (!entry)
        return;
    SetCopyOrNull(sectionName, entry->sectionName);
    parameter = entry->parameter;
    typeEntry = entry->typeEntry;
}

const char* CConfigParam::GetAttribute(const char* name, int usePage) const
{
    const char* value = nullptr;
    if (usePage && page)
        value = page->GetAttribute(name);
    // Only null moves the search on: a value that is present but empty ends it, unlike in
    // GetChildText.
    if (!value && parameter)
        value = parameter->GetAttribute(name);
    if (!value && typeEntry)
        value = typeEntry->GetAttribute(name);
    return value;
}

const char* CConfigParam::GetChildText(const char* name, int usePage) const
{
    const char* text = nullptr;
    if (usePage && page)
        text = TextOf(page->GetChildText(name, kXMLFirstChild, kXMLChildren));
    if (!text && parameter)
        text = TextOf(parameter->GetChildText(name, kXMLFirstChild, kXMLSubtree));
    if (!text && typeEntry)
        text = TextOf(typeEntry->GetChildText(name, kXMLFirstChild, kXMLSubtree));
    return text;
}

CXMLElement* CConfigParam::FindElement(const char* name, int usePage, int mode) const
{
    CXMLElement* element = nullptr;
    if (usePage && page)
        element = page->FindChild(name, kXMLFirstChild, mode);
    if (!element && parameter)
        element = parameter->FindChild(name, kXMLFirstChild, mode);
    if (!element && typeEntry)
        element = typeEntry->FindChild(name, kXMLFirstChild, mode);
    return element;
}

const char* CConfigParam::StoredSectionName() const
{
    return sectionName.data ? sectionName.data : "Default";
}

void ExpandDateWords(CXSZList& list)
{
    // The expansions, in the order their items stood: 'm' months, 'w' weekdays.
    std::string expansions;
    for (int32_t i = 0; i < list.count; ++i) {
        const char* item = list.items[i];
        if (item && std::strcmp(item, "$months$") == 0)
            expansions += 'm';
        else if (item && std::strcmp(item, "$weekdays$") == 0)
            expansions += 'w';
        else
            continue;
        // The next item moves into the freed place, so the index steps back: after a deletion at
        // 0, i becomes -1 and the loop's increment returns it to 0.
        list.DeleteAt(i--);
    }
    // Names are added only after the scan, so they land behind the kept items; "$months$" given
    // twice adds the twelve names twice.
    for (char expansion : expansions) {
        if (expansion == 'm')
            GetMonthNames(list);
        else
            GetDayNames(list);
    }
}
