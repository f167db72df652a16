// The UIDs of a listing in order, for comparing a listing with a table's.
#pragma once

#include "retrieval/eml_uid_list.h"

#include <string>
#include <vector>

inline std::vector<std::string> UIDsOf(const CEmlUIDList& list)
{
    std::vector<std::string> uids;
    for (int32_t i = 0; i < list.Count(); ++i)
        uids.push_back(list.At(i)->UID());
    return uids;
}
