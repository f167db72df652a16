// The place of a mail component whose subsystem is not built yet: it has
// the component's name and section, is configured and started like the
// real one, and is lent the stores the real one would use, without moving
// any message.
#pragma once

#include "core/service/component.h"
#include "mailcore/pipeline/mail_stores.h"
#include "mailcore/pipeline/mail_store_user.h"

#include <vector>

class CStandInComponent : public CServiceAppComponent, public CMailStoreUser {
public:
    // roles: the stores the component is lent at ConnectStores, in order.
    CStandInComponent(const char* displayName, const char* sectionName, std::vector<CMailStores::Role> roles);

    // Its log's settings. 1.
    int Configure(CConfig* config, CXMLElement* root, int flag) override;
    int64_t GetMemoryUsage(CStr& report) override;
    CMailStoreUser* MailStoreUser() override { return this; }
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;

    // The stores lent at the last ConnectStores, in the order of roles.
    const std::vector<CEmailStore*>& Stores() const { return stores; }
    CEmailProcessor* Processor() const { return processor; }

private:
    std::vector<CMailStores::Role> roles;
    std::vector<CEmailStore*> stores;
    CEmailProcessor* processor = nullptr;
};
