// The SMTP Relay's administration verbs: forwarding messages of its Sent
// or Error store to an address (EMAILSTORESENTFWD, EMAILSTOREERRORFWD) and
// the test of a connection with the relay's HELO lines
// (SMTPRELAYTESTCONNECTION). The relay's VerbSource; main loop thread only.
#pragma once

#include "host/admin_verbs.h"

#include <cstdint>

class CAdminReply;
class CEmailStore;
class CHTTPRequest;
class CSMTPRelay;

class CSMTPRelayVerbs : public CAdminVerbSource {
public:
    // The verbs of relay, which outlives them.
    explicit CSMTPRelayVerbs(CSMTPRelay& relay) : relay(relay) {}

    void AddVerbs(CAdminVerbs& verbs) override;

    // Forward the messages named in the request's body (to the request's
    // "address") through the processor. kAdminSuccess, also when the store
    // is not set.
    int32_t ForwardSentVerb(CHTTPRequest* request, CAdminReply* reply);
    int32_t ForwardErrorVerb(CHTTPRequest* request, CAdminReply* reply);
    // Starts the test of a connection with the relay's HELO lines.
    int32_t TestConnectionVerb(CHTTPRequest* request, CAdminReply* reply);

private:
    int32_t Forward(CEmailStore* store, CHTTPRequest* request);

    CSMTPRelay& relay;
};
