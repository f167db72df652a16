// The mail server's nine message stores through which every message moves
// (Recv, In, Process, Queue, Out, Retry, Sent, Retrain, Error): their set-up
// from the configuration, the requeue at start and the cleansing after an
// unclean end, which keeps aside only a message in hand at two unclean ends
// in a row.
#pragma once

#include "storage/email_header_store.h"
#include "storage/email_store.h"

#include <cstdint>
#include <memory>
#include <string>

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
    // Sets up every store in the order the application does.
    void SetUpAll(CConfig& config, CXMLElement* root, CLog* log);

    // Start of processing: empties Recv, moves the files of Out into Queue
    // and those of Process into In (logging a failure per pair).
    void Requeue(CLog* log);
    // After an unclean end: each message in hand at it (the one the e-mail
    // processor noted in hand beside the Process store, every message of
    // Out) counts one more unclean end in a row beside its store; one in
    // hand at two goes to Error with the "error" meta value, the others are
    // processed again (Out goes back to Queue). The temporary files of
    // writes the end cut off are deleted from every store. The name of the
    // processor's message to take in hand first, empty when none. A failing
    // store is logged and the others still run.
    std::string Cleanse(CLog* log);
    // After a clean end: no message counts an unclean end.
    void ForgetUncleanEnds();

private:
    std::unique_ptr<CEmailStore> stores[kRoleCount];
};
