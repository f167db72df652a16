// The store administration command EMAILSTORE: list, view, release,
// resend, forward, return, delete and purge the messages of the stores the
// components expose, found by their short names.
//
// Used by the main loop thread, which runs the administration verbs.
#pragma once

#include "host/admin_verbs.h"

#include <cstdint>
#include <string>
#include <vector>

class CAdminReply;
class CConfig;
class CEmailProcessOwner;
class CEmailStore;
class CHTTPRequest;
class CLog;
class CStoreOwner;
class CXMLElement;

// Results of Command (administration result codes).
enum StoreCommandResult : int32_t {
    kStoreCommandOk = 0,
    kStoreCommandNoBody = 7,       // a per-message verb without a request body
    kStoreCommandNoStore = 9,      // no component exposes the store
    kStoreCommandFailed = 10,      // failure, or nothing done
    kStoreCommandNotModified = 15, // the listing has not changed since the time asked
    kStoreCommandListFailed = 17,
    kStoreCommandNoTemplate = 20,  // the component offers no return template
};

class CStoreCommand : public CAdminVerbSource {
public:
    // The components that expose stores, in the order of the component list.
    std::vector<CStoreOwner*> owners;
    // The application's stores the verbs move messages between; not owned.
    CEmailStore* errorStore = nullptr;
    CEmailStore* sentStore = nullptr;
    CEmailStore* queueStore = nullptr;
    CEmailStore* processStore = nullptr;
    // Submits messages and knows the domains and administrators; not owned.
    CEmailProcessOwner* processor = nullptr;
    CLog* log = nullptr;
    // The product's texts in the report of a forward to support.
    std::string productName;
    std::string version;
    std::string build;
    // The support address a forward turns into a report to the vendor:
    // empty (the default) sends nothing to any vendor.
    std::string supportAddress;

    // Reads the support address (administrator:storeforwardsupport).
    void Configure(const CConfig& config, CXMLElement* root);

    // The first store, owner by owner in order, whose short name is name;
    // *owner (when given) gets its owner. Null when there is none.
    CEmailStore* FindComponentStore(const char* name, CStoreOwner** owner) const;

    // The EMAILSTORE command: parameters "store" and "verb", per-message
    // verbs with a body of "n@#id" lines. The owner's hooks (store_owner.h)
    // take part in emptying, deleting, undeleting and sending.
    // StoreCommandResult.
    int32_t Command(CHTTPRequest* request, CAdminReply* reply);
    // Adds EMAILSTORE (Command).
    void AddVerbs(CAdminVerbs& verbs) override;

private:
    struct StoreVerb;
    // One EMAILSTORE command on the store it names.
    struct StoreCall {
        CHTTPRequest* request;
        CAdminReply* reply;
        CEmailStore& store;
        CStoreOwner* owner;
        const std::string& storeName;
        const StoreVerb& verb;
    };
    // The messages of one group of a per-message verb's body, all in store.
    struct MessageGroup {
        CHTTPRequest* request;
        CEmailStore& store;
        CStoreOwner* owner;  // null when no component owns store
        const std::vector<std::string>& ids;
    };
    // The store verbs ("verb"), each answering a StoreCommandResult; a
    // per-message verb runs PerMessage, which gives each group of the body
    // to perGroup.
    struct StoreVerb {
        const char* name;
        int32_t (CStoreCommand::*run)(const StoreCall& call);
        int32_t (CStoreCommand::*perGroup)(const MessageGroup& group) = nullptr;
    };
    int32_t Empty(const StoreCall& call);
    int32_t PurgeAll(const StoreCall& call);
    int32_t ListVerb(const StoreCall& call);
    int32_t Refused(const StoreCall& call);
    int32_t Vacuum(const StoreCall& call);
    int32_t GetVerb(const StoreCall& call);
    // The per-message verbs: kStoreCommandNoBody without a body, else each
    // group of the body's messages found in a component's store goes to the
    // verb's perGroup; the last failure of any group, or kStoreCommandOk.
    int32_t PerMessage(const StoreCall& call);
    int32_t MarkGroup(const MessageGroup& group);
    int32_t DeleteGroup(const MessageGroup& group);
    int32_t UndeleteGroup(const MessageGroup& group);
    int32_t PurgeGroup(const MessageGroup& group);
    int32_t SendGroup(const MessageGroup& group);
    int32_t ForwardGroup(const MessageGroup& group);
    int32_t ReturnGroup(const MessageGroup& group);

    int32_t List(CHTTPRequest* request, CEmailStore& store, const std::string& storeName, CAdminReply& reply);
    int32_t Get(CHTTPRequest* request, CEmailStore& store, CAdminReply& reply);
    void Send(CHTTPRequest* request, CEmailStore& store, CStoreOwner* owner, const std::string& id);
    void Forward(CHTTPRequest* request, CEmailStore& store, const std::string& id);
    void ReportToSupport(CHTTPRequest* request, CEmailStore& store, const std::string& id, const char* sender);
    int32_t Return(CHTTPRequest* request, CEmailStore& store, CStoreOwner* owner, const std::string& id);
};
