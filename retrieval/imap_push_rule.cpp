/*
 * Matches recipients and folders for one push rule and keeps its queue as two sets of names over a
 * store folder. A name moves from pending to in flight when a session takes it, and then either
 * leaves with its stored message or returns to pending. The stored message outlives a failed
 * session, so OpenQueue() can rebuild the lists from the folder.
 */
#include "retrieval/imap_push_rule.h"

#include "foundation/rules/wildmatch.h"
#include "message/email.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"

#include <cstring>
#include <filesystem>

// Defined here because the header only declares CEmailStore, and destroying the unique_ptr needs
// the complete type.
CIMAPPushRule::CIMAPPushRule() = default;
CIMAPPushRule::~CIMAPPushRule() = default;

bool CIMAPPushRule::MatchesRecipient(const char* address) const
{
    if (!address || !*address)
        return false;
    for (const std::string& pattern : recipients)
        if (WildMatchAll(pattern.c_str(), address, 0))
            return true;
    return false;
}

std::string CIMAPPushRule::TargetFolder(const char* headerFolder) const
{
    std::string folder = headerFolder && *headerFolder ? headerFolder : "INBOX";
    // No stop at the first match: with "INBOX:A" and then "A:B", INBOX ends up in B.
    for (const CIMAPFolderMap& entry : folderMap)
        if (WildMatchAll(entry.pattern.c_str(), folder.c_str(), 0))
            folder = entry.folder;
    return folder;
}

void CIMAPPushRule::AddFolderMapEntry(const char* entry)
{
    const char* colon = entry ? std::strchr(entry, ':') : nullptr;
    if (!colon)
        return;
    folderMap.push_back({std::string(entry, static_cast<size_t>(colon - entry)), std::string(colon + 1)});
}

bool CIMAPPushRule::OpenQueue(const std::string& folder, const std::string& prefix,
                              const std::set<std::string>& carriedInFlight)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) && !std::filesystem::create_directories(folder, error))
        return false;
    store = std::make_unique<CEmailStore>(nullptr, false);
    if (store->Open(prefix.c_str(), folder.c_str(), false, -1) != kStorageOk) {
        store.reset();
        return false;
    }
    pending.clear();
    inFlight.clear();
    for (std::unique_ptr<CEmail> email = store->GetFirst(); email; email = store->GetNext()) {
        const std::string id = email->GetName();
        if (id.empty())
            continue;
        if (carriedInFlight.count(id))
            inFlight.insert(id);
        else
            pending.push_back(id);
    }
    return true;
}

std::string CIMAPPushRule::TakeNextPending()
{
    if (pending.empty())
        return std::string();
    std::string next = std::move(pending.front());
    pending.pop_front();
    inFlight.insert(next);
    return next;
}

void CIMAPPushRule::Uploaded(const std::string& messageName)
{
    // The erase is the guard: a name not in flight, such as one reported twice, leaves the store
    // untouched.
    if (inFlight.erase(messageName) && store)
        store->RemoveByName(messageName.c_str());
}

void CIMAPPushRule::UploadFailed(const std::string& messageName)
{
    // Put at the front to keep the order: with b and c pending, a failed a gives a, b, c.
    if (inFlight.erase(messageName))
        pending.push_front(messageName);
}
