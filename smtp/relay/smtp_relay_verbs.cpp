/*
 * Connects administration verb names to methods that work on the relay. The two forwarding verbs
 * differ only in the store they pick and meet in Forward, while the connection test hands over the
 * relay's current greeting lines.
 */
#include "smtp/relay/smtp_relay_verbs.h"

#include "core/service/admin_result.h"
#include "core/service/app_host.h"
#include "mailcore/pipeline/email_processor.h"
#include "net/http_request.h"
#include "smtp/relay/relay_results_forward.h"
#include "smtp/relay/relay_test_task.h"
#include "smtp/relay/smtp_relay.h"

#include <string>

void CSMTPRelayVerbs::AddVerbs(CAdminVerbs& verbs)
{
    static const AdminVerb<CSMTPRelayVerbs> kVerbs[] = {
        {"EMAILSTORESENTFWD", &CSMTPRelayVerbs::ForwardSentVerb},
        {"EMAILSTOREERRORFWD", &CSMTPRelayVerbs::ForwardErrorVerb},
        {"SMTPRELAYTESTCONNECTION", &CSMTPRelayVerbs::TestConnectionVerb},
    };
    verbs.Add(*this, kVerbs);
}

int32_t CSMTPRelayVerbs::Forward(CEmailStore* store, CHTTPRequest* request)
{
    // With no store or no request nothing is forwarded, yet the verb still reports success.
    if (!store || !request)
        return kAdminSuccess;
    // The call fills in this count, but it is not passed on: the result is the same however many
    // messages were forwarded.
    int32_t forwarded = 0;
    const std::string address = request->GetParamText("address");
    ForwardStoredEmails(*store, request->GetBody(), address, relay.Processor(), &forwarded);
    return kAdminSuccess;
}

int32_t CSMTPRelayVerbs::ForwardSentVerb(CHTTPRequest* request, CAdminReply*)
{
    return Forward(relay.SentStore(), request);
}

int32_t CSMTPRelayVerbs::ForwardErrorVerb(CHTTPRequest* request, CAdminReply*)
{
    // Index 0 selects the Error store.
    return Forward(relay.GetStore(0), request);
}

int32_t CSMTPRelayVerbs::TestConnectionVerb(CHTTPRequest* request, CAdminReply* reply)
{
    // A relay without an app gives an empty product name instead of a null pointer.
    const char* product = relay.GetApp() ? relay.GetApp()->GetProductName() : "";
    return StartRelayTestConnection(request, reply, relay.RemoteHeloLine().c_str(), relay.LocalHeloLine().c_str(),
                                    product);
}
