// The relay's share of the mail server's stores: each time the application
// lends the stores, the relay is given its Queue, Out, Retry, Error and
// Sent stores (SetStores), and the processor when there is one. The relay's
// MailStoreUser role; main loop thread only.
#pragma once

#include "mailcore/pipeline/mail_store_user.h"

class CSMTPRelay;

class CRelayStoreUser : public CMailStoreUser {
public:
    // The role of relay, which outlives it.
    explicit CRelayStoreUser(CSMTPRelay& relay) : relay(relay) {}

    // A null processor leaves the relay's as it was.
    void ConnectStores(CMailStores& stores, CEmailProcessor* processor) override;

private:
    CSMTPRelay& relay;
};
