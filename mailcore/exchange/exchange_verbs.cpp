// The administration verbs of the Exchange integration.
#include "mailcore/exchange/exchange_integration.h"

#include "core/service/admin_result.h"
#include "core/service/component.h"
#include "core/logs/log.h"
#include "core/crypto/rsa_cipher.h"
#include "foundation/text/markup_escape.h"
#include "host/admin_reply.h"
#include "net/http_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The request's item name, "" without a request.
std::string ExchangeParam(CHTTPRequest* request, const char* name)
{
    return request ? request->GetParamText(name) : "";
}

// Overwrites a secret before its memory is given back.
void WipeSecret(std::string& secret)
{
    // clear() only resets the length and would leave the characters in the buffer, so they are
    // zeroed first.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

void AppendEscapedXml(CStr& out, const std::string& text)
{
    if (!text.empty())
        out.AppendEscaped(static_cast<int32_t>(text.size()), text.data(), kEscapeXml);
}

}  // namespace

void CExchangeIntegration::AddVerbs(CAdminVerbs& verbs)
{
    // Static, so the table outlives this call.
    static const AdminVerb<CExchangeIntegration> kVerbs[] = {
        {"EXCHANGEINTEGRATE", &CExchangeIntegration::CommandIntegrate},
        {"EXCHANGEALLOWANON", &CExchangeIntegration::CommandAllowAnonymous},
    };
    verbs.Add(*this, kVerbs);
}

// Builds the target from the request and runs Integrate with force, so the verb works even while
// active is false. The password exists in several copies on the way, and each local one is
// overwritten as soon as it has been used.
int32_t CExchangeIntegration::CommandIntegrate(CHTTPRequest* request, CAdminReply* answer)
{
    CAdminReply& reply = *answer;
    CLog* log = logOwner ? logOwner->GetLog() : nullptr;
    ExchangeTarget target;
    target.account = ExchangeParam(request, "admin");
    std::replace(target.account.begin(), target.account.end(), '/', '\\');
    std::string sent = ExchangeParam(request, "adminpass");
    CStr plain;
    UnwrapRSAString(static_cast<int32_t>(sent.size()), sent.c_str(), plain);
    WipeSecret(sent);
    // When unwrapping yields nothing, the password stays empty and Integrate runs with that.
    if (plain.data)
        target.password.assign(plain.data, static_cast<size_t>(plain.length));
    std::fill(plain.data, plain.data + plain.length, '\0');
    // strtol gives 0 for missing or non-numeric text; for the port below, 0 means any port.
    target.exchangeInstance = static_cast<int32_t>(std::strtol(ExchangeParam(request, "instance").c_str(), nullptr, 10));
    target.smtpInstance = 1;
    const int32_t port = static_cast<int32_t>(std::strtol(ExchangeParam(request, "exchangeport").c_str(), nullptr, 10));
    std::string message;
    const int result = Integrate(true, target, ExchangeParam(request, "exchangeip"), port,
                                 ExchangeParam(request, "exchangesmarthost"), message);
    WipeSecret(target.password);
    // A message counts even beside kExchangeOk: it is logged and returned in place of "Success".
    if (result != kExchangeOk || !message.empty()) {
        if (log)
            log->Printf(kLogError, kLogCritical, "%s", message.c_str());
        reply.text.AppendSz(message.c_str());
        return result;
    }
    reply.text.AppendSz("Success");
    return kAdminSuccess;
}

int32_t CExchangeIntegration::CommandAllowAnonymous(CHTTPRequest*, CAdminReply* answer)
{
    CAdminReply& reply = *answer;
    int32_t version = kExchangeUnknown;
    std::string error;
    // Failed detection does not end the command; the 2007 way is tried instead.
    if (access_->DetectInstalledVersion(&version, error) != 0 || version == kExchangeUnknown)
        version = kExchange2007;
    std::string output;
    // Drops the detection's error text, which would otherwise turn up in the answer below.
    error.clear();
    if (access_->SetAnonymousRelay(version, true, "*Default*", output, error) == 0) {
        reply.text.AppendSz("<result>Success</result>");
        return kAdminSuccess;
    }
    // The failure is told in the text, as output, a colon and the error, while the result code
    // remains kAdminSuccess. Both parts are escaped because they may hold characters that would
    // break the XML.
    reply.text.AppendSz("<result>");
    AppendEscapedXml(reply.text, output);
    reply.text.AppendChar(':');
    AppendEscapedXml(reply.text, error);
    reply.text.AppendSz("</result>");
    return kAdminSuccess;
}
