/*
 * Groups the recipients of a message into destinations and gives them to the session one at a
 * time. Process drives it: Choose fills the list once per message, Lookup brings MX destinations
 * step by step to an address, and Start moves a usable one from the list into current. A failed
 * look-up goes to HandleFailedLookup, which may put a follow-up destination on the same list.
 * Look-up progress is kept in the destination itself, so after kWaitMX the session calls Process
 * again and it resumes there. Clear must run before another message is routed.
 */
#include "smtp/relay/relay_routes_session.h"

#include "core/logs/log.h"
#include "message/email_address.h"
#include "message/store_email.h"
#include "net/dns_result.h"
#include "net/ip_text.h"
#include "smtp/relay/relay_results.h"
#include "smtp/relay/relay_routes.h"
#include "smtp/relay/relay_routes_resolver.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* RouteText(const CStr& text)
{
    return text.data ? text.data : "";
}

void SetRouteText(CStr& out, const char* text)
{
    out.Set(text ? static_cast<int32_t>(std::strlen(text)) : 0, text ? text : "");
}

// The error of a destination whose mail host is this machine.
std::string LoopsBackText(const char* host)
{
    return std::string("MX Lookup failed: mail loops back to myself (host ") + host + " is this machine)";
}

// The domain of an address as parsed, "" when it has none.
std::string RouteDomainOf(const char* address)
{
    CEmailAddress parsed(address, nullptr);
    const char* domain = parsed.GetDomain();
    return domain ? domain : "";
}

}  // namespace

int GetForcedServer(const CStoreEmail& message, CStr& host, int32_t& port)
{
    const char* server = message.metaValues.Get("ForceServer");
    if (!server || !*server)
        return 0;
    host.Set(static_cast<int32_t>(std::strlen(server)), server);
    const char* portText = message.metaValues.Get("ForcePort");
    port = portText ? static_cast<int32_t>(std::atol(portText)) : 0;
    // A missing port and a text that atol reads as 0 both end up as port 25.
    if (port == 0)
        port = 25;
    return 1;
}

// Both arguments are kept as references, so the routes and the resolver must outlive this object.
CRelayDestinations::CRelayDestinations(const CRelayRoutes& routes, CRelayResolver& resolver)
    : routes_(routes), resolver_(resolver)
{
}

void CRelayDestinations::Clear()
{
    list.clear();
    current.reset();
    toMailServer = 0;
    toSmartHost = 0;
    // Without this, Choose would return at once for the next message and leave its recipients
    // without destinations.
    chosen_ = false;
}

void CRelayDestinations::Choose(CStoreEmail& message)
{
    // Process calls this each time it needs a destination; a second run would place recipients
    // again that are already in the list.
    if (chosen_)
        return;
    chosen_ = true;
    const CEmailAddress* sender = message.envelope.GetSender();
    const char* senderAddress = sender ? sender->GetAddress(true) : nullptr;
    // A sender route comes before everything else: domain routes, smart host, forced server and
    // recipient routes are not looked at, and all open recipients share one destination, even
    // those of single-recipient domains.
    if (const CSenderRoute* route = senderAddress ? routes_.senderRoutes.Find(senderAddress) : nullptr) {
        auto destination = std::make_unique<CSMTPDestination>();
        destination->routeType = route->pattern + kRouteSenderSuffix;
        destination->endpoint.Set(RouteText(route->endpoint.host), route->endpoint.port, 0);
        const CAuthInfo& from = route->credentials;
        destination->credentials.Set(from.mechanism, from.user.data, from.password.data, from.flags, from.domain.data);
        for (int32_t i = 0; i < message.envelope.GetRecipientCount(); ++i) {
            const char* recipient = message.envelope.GetRecipient(i);
            if (recipient && *recipient && !message.HasRecipient(recipient))
                destination->recipients.emplace_back(recipient);
        }
        // A destination without open recipients is dropped, so no connection is made for nothing.
        if (!destination->recipients.empty())
            list.push_back(std::move(destination));
        return;
    }
    for (int32_t i = 0; i < message.envelope.GetRecipientCount(); ++i) {
        const char* recipient = message.envelope.GetRecipient(i);
        if (recipient && *recipient && !message.HasRecipient(recipient))
            Place(message, recipient);
    }
}

// Picks the server in two stages. First comes the general choice, in the order domain route, local
// mail server, smart host, MX; then a forced server and last the recipient's own route overwrite
// it, so the most specific setting wins. The recipient ends either in a destination of the list or
// with a given-up result.
void CRelayDestinations::Place(CStoreEmail& message, const char* recipient)
{
    const std::string domain = RouteDomainOf(recipient);
    const int single = routes_.IsSingleRecipientDomain(domain.c_str());
    CStr host;
    int32_t port = 25;
    int ssl = 0;
    const char* type = nullptr;
    const char* reason = "Unknown";
    if (const char* route = domain.empty() ? nullptr : routes_.GetDomainRoute(domain.c_str())) {
        const char* colon = std::strchr(route, ':');
        host.Set(colon ? static_cast<int32_t>(colon - route) : static_cast<int32_t>(std::strlen(route)), route);
        // A route "mail:26" gives host "mail" and port 26; "mail" and "mail:0" both keep port 25.
        if (colon && std::atol(colon + 1) != 0)
            port = static_cast<int32_t>(std::atol(colon + 1));
        type = kRouteDomainRoute;
        // The type stays that of a domain route although there is no host, so the recipient is
        // given up below with this reason instead of falling back to MX.
        if (host.length == 0)
            reason = "Domain route matched but no server specified";
    } else if (routes_.IsLocalDomain(domain.c_str())) {
        if (routes_.mailServer.host.length > 0) {
            SetRouteText(host, routes_.mailServer.host.data);
            port = routes_.mailServer.port;
            type = kRouteMailServer;
        } else {
            // The type stays null, which counts as not MX below: mail for a local domain doesn't
            // go out through the smart host or MX records when no mail server is set.
            reason = "Email for mailserver, but no mailserver specified";
        }
    } else if (routes_.smartHost.host.length > 0) {
        SetRouteText(host, routes_.smartHost.host.data);
        port = routes_.smartHost.port;
        ssl = routes_.smartHost.ssl;
        type = kRouteSmartHost;
    } else {
        type = kRouteMX;
    }
    CStr forcedHost;
    int32_t forcedPort = 25;
    // This also rescues a recipient for whom the choice above found no server, since host and type
    // are both replaced.
    if (GetForcedServer(message, forcedHost, forcedPort)) {
        SetRouteText(host, forcedHost.data);
        port = forcedPort;
        ssl = 0;
        type = kRouteForced;
    }
    CStr routeHost;
    int32_t routePort = 25;
    if (message.metaValues.GetRecipientRoute(recipient, routeHost, &routePort)) {
        SetRouteText(host, routeHost.data);
        port = routePort;
        ssl = 0;
        type = kRouteRecipient;
    }

    const bool mx = type && std::strcmp(type, kRouteMX) == 0;
    // Only an MX route with a domain and no host passes this test and goes on to the MX part;
    // everything else has a fixed server or can't be delivered.
    if (host.length > 0 || !mx || domain.empty()) {
        if (host.length == 0) {
            if (mx)
                reason = "bad or missing domain for recipient";
            if (log)
                log->Printf(kLogWarning, kLogVerbose,
                            "Could not deliver <%s> to recipient <%s> (%s), please check your configuration",
                            message.GetName(), recipient, reason);
            // The result is recorded right away, and the remaining recipients are still placed.
            message.results.emplace_back(recipient, reason, kRecipientGivenUp);
            return;
        }
        // Recipients bound for the same host, port and SSL setting share one destination, whatever
        // their domains.
        CSMTPDestination* shared = single ? nullptr : FindByServer(host.data, port, ssl);
        if (!shared) {
            auto destination = std::make_unique<CSMTPDestination>();
            destination->routeType = type;
            destination->endpoint.Set(host.data, port, ssl);
            // This is the domain of the recipient that opened the destination; recipients who join
            // later may have others.
            if (!domain.empty())
                SetRouteText(destination->domain, domain.c_str());
            // The plain pointer is taken before the move and stays good, because moving a
            // unique_ptr doesn't move the object.
            shared = destination.get();
            list.push_back(std::move(destination));
        }
        shared->recipients.emplace_back(recipient);
        return;
    }
    CSMTPDestination* shared = single ? nullptr : FindByDomain(domain.c_str());
    if (!shared) {
        auto destination = std::make_unique<CSMTPDestination>();
        destination->routeType = kRouteMX;
        SetRouteText(destination->domain, domain.c_str());
        shared = destination.get();
        list.push_back(std::move(destination));
    }
    shared->recipients.emplace_back(recipient);
}

CSMTPDestination* CRelayDestinations::FindByDomain(const char* domain) const
{
    if (!domain || !*domain)
        return nullptr;
    for (const auto& destination : list)
        if (destination->IsMX() && std::strcmp(RouteText(destination->domain), domain) == 0)
            return destination.get();
    return nullptr;
}

CSMTPDestination* CRelayDestinations::FindByServer(const char* host, int32_t port, int ssl) const
{
    if (!host || !*host)
        return nullptr;
    for (const auto& destination : list) {
        const CHostPort& endpoint = destination->endpoint;
        // MX destinations are left out, since their endpoint is filled in by Lookup and belongs to
        // their domain's MX hosts.
        if (!destination->IsMX() && std::strcmp(RouteText(endpoint.host), host) == 0 && endpoint.port == port &&
            endpoint.ssl == (ssl ? 1 : 0))
            return destination.get();
    }
    return nullptr;
}

// Takes a destination one step further per call, and the fields already set tell which step is
// next. For example, the first call for example.org may store mx1.example.org as endpoint and
// return waiting; the next call finds that endpoint, looks up its addresses, stores one and
// returns ready.
int CRelayDestinations::Lookup(CSMTPDestination& destination, std::string& error)
{
    if (destination.address.length > 0)
        return kRelayLookupReady;
    CStr text;
    if (destination.endpoint.host.length > 0) {
        const char* host = destination.endpoint.host.data;
        // The name is checked before the look-up, so a host known to be this machine costs no DNS
        // query.
        if (routes_.self.IsSelfName(host)) {
            error = LoopsBackText(host);
            return kRelayLookupLoops;
        }
        int rc = resolver_.LookupA(host, text);
        if (rc == kDnsWaiting)
            return kRelayLookupWaiting;
        // An empty response is let through, so that it ends in the "no A record" error below and
        // not in the general one.
        if (rc != kDnsOk && rc != kDnsEmptyResponse) {
            error = "MX Lookup failed: error looking up IP for host " + std::string(host);
            return kRelayLookupFailed;
        }
        // A host with any address of this machine (the loopback range
        // included) is this machine.
        std::vector<std::string> addresses;
        std::string_view rest(RouteText(text), text.length);
        while (!rest.empty()) {
            size_t end = rest.find_first_of(" ,");
            std::string address(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (address.empty())
                continue;
            if (routes_.self.IsSelfAddress(address.c_str())) {
                error = LoopsBackText(host);
                return kRelayLookupLoops;
            }
            addresses.push_back(std::move(address));
        }
        if (addresses.empty()) {
            error = "MX Lookup failed: no A record for host " + std::string(host);
            return kRelayLookupFailed;
        }
        // The list has at least one entry here, as Pick needs; with a single address no random
        // number is drawn.
        const std::string& chosen =
            addresses.size() == 1 ? addresses[0]
                                  : addresses[resolver_.Pick(static_cast<uint32_t>(addresses.size()))];
        SetRouteText(destination.address, chosen.c_str());
        return kRelayLookupReady;
    }
    if (destination.domain.length == 0) {
        error = "MX Lookup failed bad or missing domain";
        return kRelayLookupFailed;
    }
    const char* domain = destination.domain.data;
    std::vector<std::string> hosts;
    int rc = resolver_.LookupMX(domain, hosts);
    if (rc == kDnsWaiting)
        return kRelayLookupWaiting;
    if (rc != kDnsOk) {
        if (log)
            log->Printf(kLogWarning, kLogFull,
                        "MX Lookup failed for domain %s (%s), so attempting to send to domain as host, as per RFC974",
                        domain, DNSResultText(rc));
        // Storing the domain as endpoint sends the next call into the address branch. The host
        // count isn't touched, so a destination on its first try has no further MX host to go to
        // if this fails.
        destination.endpoint.Set(domain, 25, 0);
        return kRelayLookupWaiting;
    }
    if (hosts.empty()) {
        error = "MX Lookup failed: error looking up mx hosts for domain " + std::string(domain);
        return kRelayLookupFailed;
    }
    // Only the first destination of a domain takes the count from the answer; a follow-up brings
    // its own lower one. With hosts A, B and C the tries carry 3, 2 and 1 and then stop, whereas a
    // fresh count each time would go round without end.
    if (destination.mxHostsLeft == -1)
        destination.mxHostsLeft = static_cast<int32_t>(hosts.size());
    const std::string& first = hosts.front();
    if (IsIPAddress(CStr(first.c_str()))) {
        if (routes_.self.IsSelfAddress(first.c_str())) {
            // The endpoint is set only so that the failure log can name the server.
            destination.endpoint.Set(first.c_str(), 25, 0);
            error = LoopsBackText(first.c_str());
            return kRelayLookupLoops;
        }
        // An MX host given as an address needs no second look-up, so the destination is ready at
        // once.
        SetRouteText(destination.address, first.c_str());
        return kRelayLookupReady;
    }
    destination.endpoint.Set(first.c_str(), 25, 0);
    return kRelayLookupWaiting;
}

RelayRouteStep CRelayDestinations::Process(CStoreEmail* message, CHostPort& endpoint, int connected,
                                           int& closeConnection)
{
    closeConnection = 0;
    if (!message || message->envelope.GetRecipientCount() == 0)
        return RelayRouteStep::kFinished;
    // A destination that still has unsent recipients is continued before another one is chosen.
    if (current && current->HasUnsent())
        return RelayRouteStep::kNext;
    Choose(*message);
    for (;;) {
        if (list.empty()) {
            // The count is taken only when no destination is left; DecideFinish relies on this
            // flag for its Sent answer.
            if (message->CountDeliveredRecipients() == message->envelope.GetRecipientCount())
                message->allDelivered = 1;
            return RelayRouteStep::kFinished;
        }
        bool waiting = false;
        // Going from the back keeps the index right: removing entry i shifts only entries already
        // visited, and destinations queued during the pass are appended behind them and wait for a
        // later pass. The destination placed last is therefore tried first.
        for (size_t i = list.size(); i-- > 0;) {
            CSMTPDestination& destination = *list[i];
            // A fixed server starts without a look-up here, under the host name from the settings.
            if (!destination.IsMX())
                return Start(i, message, endpoint, connected);
            std::string error;
            int rc = Lookup(destination, error);
            if (rc == kRelayLookupReady)
                return Start(i, message, endpoint, connected);
            if (rc == kRelayLookupWaiting) {
                waiting = true;
                // A destination waiting for DNS doesn't hold up others further down the list that
                // can start now.
                continue;
            }
            // The destination is taken out of the list before its failure is handled, because that
            // may append to the same list.
            std::unique_ptr<CSMTPDestination> failed = std::move(list[i]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            HandleFailedLookup(*message, std::move(failed), error, rc != kRelayLookupLoops);
            closeConnection = 1;
            connected = 0;  // the session closes it: a destination started next connects anew
        }
        if (waiting)
            return RelayRouteStep::kWaitMX;
        // Every look-up failed at once: go on with the destinations queued
        // for further MX hosts, or finish when there are none.
    }
}

// Owns the failed destination until it returns, since the recipients and the log line are still
// read from it after RequeueOrFail. The last argument is false when the mail would loop back to
// this machine; the recipients are then deferred without a try at another host.
void CRelayDestinations::HandleFailedLookup(CStoreEmail& message, std::unique_ptr<CSMTPDestination> failed,
                                            const std::string& error, bool requeue)
{
    CStr line;
    line.Format("Email delivery failure <%s>: ", message.GetName());
    int queued = 0;
    if (requeue) {
        queued = RequeueOrFail(*this, *failed, message, failed->recipients, error.c_str());
    } else {
        // Not demoted: the hosts preferred no better than this machine must
        // stay behind it for the next try.
        for (const std::string& recipient : failed->recipients)
            message.results.emplace_back(recipient.c_str(), error.c_str(), kRecipientDeferred);
    }
    const bool debug = log && log->GetLevel() >= kLogDebug && log->Passes(kLogWarning, kLogDebug);
    // The recipients are named only when they were deferred; those handed on to another MX host
    // have not failed yet.
    if (!queued && debug)
        for (const std::string& recipient : failed->recipients)
            line.AppendFormat("%s,", recipient.c_str());
    line.AppendFormat(" Server %s", RouteText(failed->endpoint.host));
    if (debug && failed->address.length > 0 && std::strcmp(RouteText(failed->endpoint.host), failed->address.data) != 0)
        line.AppendFormat(" (%s)", failed->address.data);
    line.AppendFormat(" error '%s'", error.c_str());
    if (log)
        log->Write(kLogWarning, debug ? kLogDebug : kLogVerbose, line.data);
}

RelayRouteStep CRelayDestinations::Start(size_t index, CStoreEmail* message, CHostPort& endpoint, int connected)
{
    if (routes_.HasSenderDomainBinds() && message) {
        const CEmailAddress* sender = message->envelope.GetSender();
        const char* address = sender ? sender->GetAddress(true) : nullptr;
        std::string domain = address ? RouteDomainOf(address) : std::string();
        endpoint.SetBindAddress(domain.empty() ? nullptr : routes_.GetSenderDomainBind(domain.c_str()));
    }
    // The move leaves a null entry behind, which must be erased at once because the loops over the
    // list dereference every entry.
    current = std::move(list[index]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // An MX destination is reached by the address Lookup found, any other by its configured host
    // name.
    const char* host = current->IsMX() ? RouteText(current->address) : RouteText(current->endpoint.host);
    // An MX host given as an address leaves the port unset.
    const int32_t port = current->endpoint.port > 0 ? current->endpoint.port : 25;
    const int ssl = current->endpoint.ssl;
    LogSending(message, host, port, ssl);
    toMailServer = 0;
    toSmartHost = 0;
    endpoint.Set(host, port, ssl);
    // Host and port must match the settings as text. An MX destination is compared by its address,
    // so it counts as the mail server or smart host only if that setting holds the same address;
    // if both settings match, the mail server wins.
    if (routes_.mailServer.host.length > 0 && std::strcmp(host, routes_.mailServer.host.data) == 0 &&
        port == routes_.mailServer.port)
        toMailServer = 1;
    else if (routes_.smartHost.host.length > 0 && std::strcmp(host, routes_.smartHost.host.data) == 0 &&
             port == routes_.smartHost.port)
        toSmartHost = 1;
    if (!connected)
        return RelayRouteStep::kConnect;
    // An open connection is reused, going straight to MAIL FROM, only when the endpoint is
    // unchanged; otherwise the session has to quit the old server first. The flag is read after
    // the new values are set.
    return endpoint.changed ? RelayRouteStep::kQuit : RelayRouteStep::kMailFrom;
}

// Reads current, so Start calls it only after the destination has been moved there.
void CRelayDestinations::LogSending(CStoreEmail* message, const char* host, int32_t port, int ssl)
{
    if (!log || !log->Passes(kLogMessage, kLogFull) || !message)
        return;
    const bool debug = log->GetLevel() >= kLogDebug;
    CStr line;
    if (debug) {
        const char* subject = message->subjectField.Get();
        line.Format("Sending email '%s' <%s> to ", subject ? subject : "", message->GetName());
    } else {
        line.Format("Sending email <%s> to ", message->GetName());
    }
    if (!current->routeType.empty())
        line.AppendFormat("(%s) ", current->routeType.c_str());
    if (current->IsMX() && debug) {
        line.AppendFormat("%s->%s->%s:%ld for ", RouteText(current->domain), RouteText(current->endpoint.host),
                          RouteText(current->address), static_cast<long>(port));
    } else {
        line.AppendFormat("%s:%ld", host, static_cast<long>(port));
        // The SSL mark goes between port and " for ", as in "mail:465 (SSL) for recipient(s): ",
        // which is why " for " is added separately here.
        if (ssl)
            line.AppendSz(" (SSL)");
        line.AppendSz(" for ");
    }
    line.AppendSz("recipient(s): ");
    line.AppendSz(current->JoinRecipients(",").c_str());
    log->Write(kLogMessage, kLogFull, line.data);
}
