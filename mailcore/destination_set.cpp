/*
 * Keeps a lower-cased copy of each name beside the original, so lookups ignore case while Names()
 * returns the spelling added first.
 */
#include "mailcore/destination_set.h"

#include "foundation/text/ascii_case.h"

bool CDestinationSet::Add(const char* name)
{
    if (!name || !*name)
        return false;
    if (!lowered_.insert(AsciiLowerCopy(name)).second)
        return false;
    names_.emplace_back(name);
    return true;
}

bool CDestinationSet::Contains(const char* name) const
{
    return name && *name && lowered_.count(AsciiLowerCopy(name)) != 0;
}
