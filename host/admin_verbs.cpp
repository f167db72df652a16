/*
 * Keeps every handler in one list in the order added, so registration order alone decides which
 * handler of a shared verb is asked first; names are kept as pointers, so their strings must
 * outlive the entries.
 */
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
    for (const Entry& entry : entries) {
        if (!VerbMatches(verb, entry.name))
            continue;
        const int32_t code = entry.run(request, reply);
        if (code != kAdminNotHandled)
            return code;
    }
    return kAdminNotHandled;
}
