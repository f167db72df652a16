#include "retrieval/eml_prot_client_manager.h"

CEmailProtClientManager::~CEmailProtClientManager() = default;

int CEmailProtClientManager::OnProgress(const char*, const char*, int64_t, int64_t) { return 0; }

int CEmailProtClientManager::MakeJobs() { return 0; }

bool CEmailProtClientManager::IsAccountActive(const char*, const char*) { return true; }

int64_t CEmailProtClientManager::GetMaxDuration(int32_t) { return maxDurationSeconds; }
