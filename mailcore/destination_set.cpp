#include "mailcore/destination_set.h"

#include <cctype>

namespace {

std::string LoweredName(const char* name)
{
    std::string lowered(name);
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

}  // namespace

bool CDestinationSet::Add(const char* name)
{
    if (!name || !*name)
        return false;
    if (!lowered_.insert(LoweredName(name)).second)
        return false;
    names_.emplace_back(name);
    return true;
}

bool CDestinationSet::Contains(const char* name) const
{
    return name && *name && lowered_.count(LoweredName(name)) != 0;
}
