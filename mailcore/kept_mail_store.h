// A process's own store of kept mail (the Censored and the Blocked Store):
// opened on the configured folder, filled by moving blocked messages in or
// writing copies of passed ones, and the administrators' alert when it holds
// the configured count.
#pragma once

#include "mailcore/store_alert.h"

#include <cstdint>
#include <memory>
#include <string>

class CEmail;
class CEmailHeaderStore;
class CEmailProcess;
class CEmailStore;

class CKeptMailStore {
public:
    // headerName names the store's rows in headers (not owned, outlives
    // this), displayName is its file prefix; alertText stays the caller's.
    CKeptMailStore(const char* headerName, const char* displayName, const StoreAlertText& alertText,
                   CEmailHeaderStore& headers);
    ~CKeptMailStore();

    // A new store on folder when folder is not empty and is not the open
    // one (paths compared as folders); an empty folder keeps the store.
    void SetFolder(const char* folder);
    // Alert when the store holds exactly after messages (on nonzero).
    void SetAlert(int32_t on, int32_t after);
    // The store, or null while no folder was given.
    CEmailStore* Get() const { return store.get(); }

    // Moves the message from workStore into the store, then the alert
    // rule. The move's result (storage_result.h); kFileStoreNotSetUp without
    // a store.
    int Move(CEmailProcess& process, CEmailStore* workStore, CEmail* email);
    // Writes a copy of the message into the store; the message stays where
    // it is, marked modified. Then the alert rule. The store's result;
    // kFileStoreNotSetUp without a store.
    int Copy(CEmailProcess& process, CEmailStore* workStore, CEmail* email);

private:
    void AlertWhenFull(CEmailProcess& process, CEmailStore* workStore);

    std::string headerName;
    std::string displayName;
    const StoreAlertText& alertText;
    CEmailHeaderStore& headers;
    std::unique_ptr<CEmailStore> store;
    std::string folder;
    int32_t alertOn = 0;
    int32_t alertAfter = 0;
};
