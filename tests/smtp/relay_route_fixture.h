// Shared pieces of the relay routing and results tests: a resolver that
// answers from a script and records demotions, messages built in memory,
// and a one-line rendering of a session's destinations and results.
#pragma once

#include "message/store_email.h"
#include "net/auth_result.h"
#include "net/dns_result.h"
#include "smtp/relay/relay_routes_resolver.h"
#include "smtp/relay/relay_routes_session.h"

#include "tests/support/message/email_samples.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ScriptedResolver : public CRelayResolver {
public:
    struct MX {
        int rc = kDnsOk;
        std::vector<std::string> hosts;
    };
    struct A {
        int rc = kDnsOk;
        std::string text;
    };
    std::map<std::string, MX> mx;      // missing: kDnsNameError
    std::map<std::string, A> a;        // missing: kDnsNameError
    std::vector<std::string> demoted;  // "domain host" per demotion
    uint32_t pick = 0;                 // the index Pick answers (modulo the count)
    int mxAsks = 0;

    int LookupMX(const char* domain, std::vector<std::string>& hosts) override
    {
        ++mxAsks;
        hosts.clear();
        auto found = mx.find(domain);
        if (found == mx.end())
            return kDnsNameError;
        if (found->second.rc == kDnsOk)
            hosts = found->second.hosts;
        return found->second.rc;
    }
    int LookupA(const char* host, CStr& text) override
    {
        auto found = a.find(host);
        if (found == a.end())
            return kDnsNameError;
        text.Set(static_cast<int32_t>(found->second.text.size()), found->second.text.data());
        return found->second.rc;
    }
    // Moves the host to the end of the scripted answer, as the resolver's cache does.
    void DemoteHost(const char* domain, const char* host) override
    {
        demoted.push_back(std::string(domain) + " " + host);
        auto found = mx.find(domain);
        if (found == mx.end())
            return;
        auto& hosts = found->second.hosts;
        for (auto it = hosts.begin(); it != hosts.end(); ++it) {
            if (*it == host) {
                std::string moved = *it;
                hosts.erase(it);
                hosts.push_back(moved);
                break;
            }
        }
    }
    uint32_t Pick(uint32_t count) override { return count ? pick % count : 0; }
};

// A queued message from sender to recipients, named name.
inline std::unique_ptr<CStoreEmail> RelayMessage(const std::string& sender, const std::vector<std::string>& recipients,
                                                 const std::string& name = "msg1")
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, "From: <" + sender + ">\r\nSubject: relay test " + name + "\r\nMessage-ID: <" + name +
                          "@x.test>\r\n\r\nbody of " + name + "\r\n");
    email->SetUID(name.c_str());
    email->SetContentWrite(1);
    if (!sender.empty())
        email->SetSender(sender.c_str());
    for (const std::string& recipient : recipients)
        email->envelope.AddRecipient(recipient.c_str());
    return email;
}

// "type host:port[ ssl][ MECH user] = r1,r2" for one destination.
inline std::string RenderDestination(const CSMTPDestination& destination)
{
    std::string out = destination.routeType;
    if (destination.endpoint.host.length > 0)
        out += " " + std::string(destination.endpoint.host.data) + ":" + std::to_string(destination.endpoint.port);
    else if (destination.domain.length > 0)
        out += " " + std::string(destination.domain.data);
    if (destination.endpoint.ssl)
        out += " ssl";
    if (destination.credentials.mechanism) {
        const char* name = AuthMechName(destination.credentials.mechanism);
        out += std::string(" ") + (name ? name : "?") + " " +
               (destination.credentials.user.data ? destination.credentials.user.data : "");
    }
    return out + " = " + destination.JoinRecipients(",");
}

// The destinations in list order joined by "; ", then " | " and each result
// as "address status (text)".
inline std::string RenderRouting(const CRelayDestinations& destinations, const CStoreEmail& message)
{
    std::string out;
    for (const auto& destination : destinations.list)
        out += (out.empty() ? "" : "; ") + RenderDestination(*destination);
    for (const CSMTPRecipient& result : message.results)
        out += " | " + result.address.value_or("") + " " + std::to_string(result.status) + " (" +
               result.error.value_or("") + ")";
    return out;
}
