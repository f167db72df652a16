/*
 * Hands a configuration list to the caller as a CWildList, or null when GetList gave none.
 */
#include "core/config/config.h"

#include "foundation/rules/wild_list.h"

int32_t CConfig::GetWildList(CXMLElement* root, const char* key, CWildList** out, const char* sectionUid,
                             int32_t record, int32_t subrecord) const
{
    // *out must be null or a deletable list on entry, because it is freed before the read.
    if (out) {
        delete *out;
        *out = nullptr;
    }
    CSZList* list = nullptr;
    int32_t result = GetList(root, key, &list, sectionUid, record, subrecord);
    if (list && out) {
        auto* wild = new CWildList(list->count, 0);
        wild->TakeList(&list);
        *out = wild;
    }
    delete list;
    return result;
}
