// The base of the archive store's index and query ports: a request from
// this machine is served as it is; one from another machine must carry the
// store's administrator password (Digest, or Basic over TLS) before its body
// is read or it is answered. Without it the answer is 401 with a Digest
// challenge, logged once a minute per address; wrong passwords count
// towards the administration server's lockout of the address.
#pragma once

#include "foundation/text/verb_table.h"
#include "net/http_server.h"
#include "net/refusal_log.h"

class CLoginThrottle;

class CArchiveDataServer : public CHTTPServer {
public:
    // A port whose header time is the server's default, or the seconds (at
    // least 1) that OSTREL_HEADER_TIMEOUT_S gives in the environment, so
    // that tests of the whole program see an idle connection closed without
    // waiting the full time.
    CArchiveDataServer(const char* name, int32_t connections, int32_t port);
    ~CArchiveDataServer() override;

    // The password requests from other machines carry (the store's
    // administrator password); empty refuses every such request.
    void SetPassword(const CStr& password);
    // Failed and good logins are counted there (not owned; may be null).
    void SetThrottle(CLoginThrottle* shared) { throttle = shared; }

    // Checks the sender, then the port's own AdmitRequestBody.
    int AdmitBody(CHTTPRequest* request, CSendBuffer* out) final;
    // Checks the sender, then the port's own HandleDataRequest.
    int HandleRequest(CWebSession* session, CHTTPRequest* request, CSendBuffer* out, int* needAuth) final;

protected:
    // One action of a port: the word of the request's "action" parameter,
    // matched as match says, and the handler that answers it (the HTTP
    // status). A port looks its table up by FindVerb(table, ActionOf(request)).
    template <class Server>
    struct Action {
        const char* name;
        VerbMatch match;
        int (Server::*run)(CHTTPRequest* request, CSendBuffer* out);
    };
    // The request's "action" parameter, its URL parsed first; null without one.
    static const char* ActionOf(CHTTPRequest* request);

    // The port's decision on a body from an admitted sender.
    virtual int AdmitRequestBody(CHTTPRequest* request, CSendBuffer* out) { return kBodyAdmitted; }
    // The port's answer to a request of an admitted sender.
    virtual int HandleDataRequest(CHTTPRequest* request, CSendBuffer* out) = 0;

private:
    // Whether request may be served; a refusal has written its 401.
    bool Admits(CHTTPRequest* request, CSendBuffer* out);

    CLoginThrottle* throttle = nullptr;
    CRefusalLog refusedRequests;
};
