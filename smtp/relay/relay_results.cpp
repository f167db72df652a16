/*
 * Turns the failure of a destination into results for its recipients and picks the store a message
 * goes to at the end of its session. FailRecipients sorts the open recipients of the current
 * destination and gives those of an unreachable server to RequeueOrFail, which either puts a
 * follow-up destination on the shared list or writes deferred results into the message.
 * DecideFinish then works from the counts of those results, so it is meant to run after the last
 * destination is done.
 */
#include "smtp/relay/relay_results.h"

#include "core/logs/log.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "smtp/relay/relay_routes_resolver.h"
#include "smtp/relay/relay_routes_session.h"

#include <memory>

int RequeueOrFail(CRelayDestinations& destinations, const CSMTPDestination& failed, CStoreEmail& message,
                  const std::vector<std::string>& recipients, const char* text)
{
    const char* host = failed.endpoint.host.length > 0 ? failed.endpoint.host.data : failed.address.data;
    // The host is demoted once per recipient, under that recipient's own domain, because one
    // destination can hold recipients of several domains.
    if (host && *host) {
        for (const std::string& recipient : recipients) {
            CEmailAddress parsed(recipient.c_str(), nullptr);
            if (const char* domain = parsed.GetDomain())
                destinations.Resolver().DemoteHost(domain, host);
        }
    }
    // The count shrinks with each hand-on, which ends the chain: with 3 hosts left the next
    // destination gets 2, the one after it 1, and at 1 the recipients are deferred. A count still
    // at -1, when no MX answer came, defers them too.
    if (failed.IsMX() && failed.mxHostsLeft >= 2 && !recipients.empty()) {
        // Neither address nor endpoint is copied, so the new destination asks for the MX hosts
        // again and meets them in the demoted order.
        auto next = std::make_unique<CSMTPDestination>();
        next->routeType = kRouteMX;
        next->mxHostsLeft = failed.mxHostsLeft - 1;
        next->domain.Set(failed.domain.length, failed.domain.data ? failed.domain.data : "");
        next->recipients = recipients;
        destinations.list.push_back(std::move(next));
        return 1;
    }
    for (const std::string& recipient : recipients)
        message.results.emplace_back(recipient.c_str(), text, kRecipientDeferred);
    return 0;
}

void FailRecipients(CRelayDestinations& destinations, CStoreEmail* message, const RelayFailure& failure)
{
    const char* text = failure.text ? failure.text : "";
    CSMTPDestination* current = destinations.current.get();
    if (message && current && !failure.closing) {
        std::vector<std::string> open;
        for (const std::string& recipient : current->recipients) {
            if (message->HasRecipient(recipient.c_str()))
                continue;
            if (failure.communication)
                open.push_back(recipient);
            else
                message->results.emplace_back(recipient.c_str(), text, kRecipientGivenUp);
        }
        // The current destination is passed by reference here, so it may be dropped only at the
        // end of the function.
        if (!open.empty())
            RequeueOrFail(destinations, *current, *message, open, text);
    }
    CLog* log = destinations.log;
    if (message && log) {
        // The more detailed the log level, the more is told: debug lists the results of the whole
        // message, not just this destination's, verbose gives the one text, and below that only a
        // server's own reply is logged.
        if (log->GetLevel() >= kLogDebug && log->Passes(kLogWarning, kLogDebug)) {
            CStr line;
            line.Format("Email delivery failure <%s>: ", message->GetName());
            if (!failure.closing) {
                for (const CSMTPRecipient& result : message->results) {
                    const char* address = result.address ? result.address->c_str() : "";
                    const char* error = result.error ? result.error->c_str() : "";
                    if (result.status == kRecipientGivenUp || result.status == kRecipientDeferred)
                        line.AppendFormat(" Failed (%s) for %s", error, address);
                    else if (result.status == kRecipientFailed)
                        line.AppendFormat(" Permanent Error (%s) for %s", error, address);
                    else if (result.status == kRecipientDelivered)
                        line.AppendFormat(" Success for %s", address);
                }
            }
            log->Write(kLogWarning, kLogDebug, line.data);
        } else if (log->GetLevel() >= kLogVerbose && log->Passes(kLogWarning, kLogVerbose)) {
            log->Printf(kLogWarning, kLogVerbose,
                        failure.serverReply ? "Email delivery failure <%s>: Next server responded with error: %s"
                                            : "Email delivery failure <%s>: %s",
                        message->GetName(), text);
        } else if (failure.serverReply) {
            log->Printf(kLogWarning, kLogGeneral, "Email delivery failure <%s>: Next server responded with error: %s",
                        message->GetName(), text);
        }
    }
    destinations.current.reset();
}

RelayFinish DecideFinish(const CStoreEmail& message, int mxFailRetry, int32_t maxRetry)
{
    if (message.allDelivered)
        return RelayFinish::kSent;
    const int32_t n = message.envelope.GetRecipientCount();
    const int32_t failed = message.CountFailedRecipients();
    const int32_t deferred = message.CountDeferredRecipients();
    // Of 3 recipients with 1 refused for good and 2 deferred, both tests hold and a retry is
    // possible. With all 3 deferred, 3 > 3 is false, so only mxFailRetry still allows one.
    if (n > 0 && n > failed && (mxFailRetry || n > deferred)) {
        const char* systemType = message.metaValues.Get("systype");
        const int32_t limit = systemType && *systemType ? kSystemMessageRetries : maxRetry;
        // With a limit of 3, retry counts 0, 1 and 2 give another attempt and 3 gives none.
        if (message.retryCount < limit)
            return RelayFinish::kRetry;
    }
    return RelayFinish::kFail;
}
