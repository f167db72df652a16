#include "host/admin_verbs.h"

#include "core/service/admin_result.h"

#include <algorithm>

void CAdminVerbs::AddEntry(const char* name, const void* owner, Handler run)
{
    entries.push_back({name, owner, std::move(run)});
}

void CAdminVerbs::RemoveKey(const void* owner)
{
    std::erase_if(entries, [owner](const Entry& entry) { return entry.owner == owner; });
}

int32_t CAdminVerbs::Run(const char* verb, CHTTPRequest* request, CAdminReply* reply) const
{
    const Entry* entry = FindVerb(entries, verb);
    return entry ? entry->run(request, reply) : kAdminNotHandled;
}
