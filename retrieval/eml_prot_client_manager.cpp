#include "retrieval/eml_prot_client_manager.h"

#include "foundation/files/file_stream.h"
#include "message/message_file_header.h"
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
    return recvStore->Files().CreateFile(std::string(kEmailTypeTag).c_str(), name);
}

void CEmailProtClientManager::DeleteMessageFile(const char* name)
{
    if (recvStore && name)
        recvStore->RemoveByName(name);
}
