// The mail server's nine message stores through which every message moves
// (Recv, In, Process, Queue, Out, Retry, Sent, Retrain, Error): their set-up
// from the configuration, the requeue at start and the cleansing after an
// unclean end.
#pragma once

#include "storage/email_header_store.h"
#include "storage/email_store.h"

#include <cstdint>

class CConfig;
class CLog;
class CXMLElement;

class CMailStores {
public:
    // The stores by role, in member order.
    enum Role : int32_t { kRecv, kIn, kProcess, kQueue, kOut, kRetry, kSent, kRetrain, kError, kRoleCount };

    // Error and Sent mirror their headers into headers (not owned; it
    // outlives the stores).
    explicit CMailStores(CEmailHeaderStore& headers = CEmailHeaderStore::Global());
    CMailStores(const CMailStores&) = delete;
    CMailStores& operator=(const CMailStores&) = delete;

    CEmailStore& Get(Role role) { return *stores[role]; }

    // Sets up one store from its folder key: folder, display name, header
    // mirror, registration and rescan; logs the store's found line, or its
    // failure line when the folder cannot be used (the store stays in use).
    // cacheSize is the header database's cache in bytes (-1: unchanged).
    void SetUp(Role role, CConfig& config, CXMLElement* root, CLog* log, int32_t cacheSize = -1);
    // Sets up every store in the order the application does. 1.
    int SetUpAll(CConfig& config, CXMLElement* root, CLog* log);

    // Start of processing: empties Recv, moves the files of Out into Queue
    // and those of Process into In (logging a failure per pair).
    void Requeue(CLog* log);
    // After an unclean end: the first message of Queue, In, Process and Out
    // each goes to Error with the "error" meta value; the rest of Out goes
    // back to Queue. A failing store is logged and the others still run.
    void Cleanse(CLog* log);

private:
    std::unique_ptr<CEmailStore> stores[kRoleCount];
};
