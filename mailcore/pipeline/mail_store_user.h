// What a component that reads or writes the mail server's message stores
// implements: the application lends it the stores (and the processor) each
// time the configuration is applied. The component names it as its
// MailStoreUser role.
#pragma once

class CEmailProcessor;
class CMailStores;

class CMailStoreUser {
public:
    virtual ~CMailStoreUser() = default;
    // The stores and the processor stay the application's; they outlive
    // the component.
    virtual void ConnectStores(CMailStores& stores, CEmailProcessor* processor) = 0;
};
