/*
 * Gives the answers a mail client manager falls back on when it overrides nothing: fixed results
 * that take no part in the work. The two message file calls do act, but only through recvStore,
 * which has to be set before them. Header lists of the INBOX pass through the per-folder hook, so
 * a manager that overrides that one alone receives them too.
 */
#include "retrieval/eml_prot_client_manager.h"

#include "foundation/files/file_stream.h"
#include "message/message_file_header.h"
#include "retrieval/retrieval_result.h"
#include "storage/email_store.h"

#include <string>

CEmailProtClientManager::~CEmailProtClientManager() = default;

int CEmailProtClientManager::OnProgress(const char*, const char*, int64_t, int64_t) { return 0; }

int CEmailProtClientManager::MakeJobs() { return 0; }

bool CEmailProtClientManager::IsAccountActive(const char*, const char*) { return true; }

int64_t CEmailProtClientManager::GetMaxDuration(int32_t) { return maxDurationSeconds; }

std::unique_ptr<CStream> CEmailProtClientManager::CreateMessageFile(const char* name)
{
    if (!recvStore || !name)
        return nullptr;
    // The temporary string lives until CreateFile returns, so the tag pointer is valid only during
    // the call.
    return recvStore->Files().CreateFile(std::string(kEmailTypeTag).c_str(), name);
}

void CEmailProtClientManager::DeleteMessageFile(const char* name)
{
    // Without a store or a name nothing is deleted, and the caller is not told.
    if (recvStore && name)
        recvStore->RemoveByName(name);
}

int CEmailProtClientManager::OnCapabilities(const char*, const char*, const CSZList*) { return 0; }

int CEmailProtClientManager::OnFolderList(const char*, const char*, CEmailFolderList*, bool) { return 1; }

int CEmailProtClientManager::OnFolderStatus(const char*, const char*, const char*, int64_t, int64_t, int64_t)
{
    return 0;
}

int CEmailProtClientManager::OnHeaders(const char* account, const char* job,
                                       std::vector<std::vector<std::string>>* headers, bool final)
{
    return OnHeadersOfFolder(account, job, "INBOX", headers, final);
}

int CEmailProtClientManager::OnHeadersOfFolder(const char*, const char*, const char*,
                                               std::vector<std::vector<std::string>>*, bool)
{
    return kEmlNoManager;
}

bool CEmailProtClientManager::NextWork(const char*, const char*, CIMAPJob*) { return true; }

void CEmailProtClientManager::OnIdleStarted(const char*, const char*, CIMAPJob*) {}
