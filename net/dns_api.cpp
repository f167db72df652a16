/*
 * Keeps one resolver for the process behind a lock and turns each lookup into a key that this
 * resolver answers. A lookup takes a shared pointer to the resolver under the lock, making the
 * resolver first when there is none, and then works without the lock, so a resolver replaced
 * meanwhile lives on until the call is over. The port and the wake-up event are stored beside the
 * resolver, which lets a newly made one start with them.
 */
#include "net/dns_api.h"

#include "net/dns_resolver.h"
#include "net/dns_result.h"
#include "net/dns_wire.h"
#include "net/ip_text.h"
#include "foundation/containers/xsz_list.h"
#include "net/system_dns_servers.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <strings.h>

namespace {

// Process-wide: the resolver every DNS lookup of the process shares.
std::mutex apiLock;  // guards current, serverPort and answerWake
// Process-wide: the resolver every DNS lookup of the process shares; under apiLock.
std::shared_ptr<CDNSResolver> current;
// Process-wide: the resolver every DNS lookup of the process shares; under apiLock.
int serverPort = 53;
// Process-wide: what every resolver's workers signal on an answer; under apiLock.
std::shared_ptr<CWakeEvent> answerWake;

// The same servers regardless of order and case.
bool SameServers(std::vector<std::string> a, std::vector<std::string> b)
{
    // Equal sizes keep b[i] below within range. Both lists are copies, so sorting leaves the
    // caller's order alone; {"B", "a"} and {"A", "b"} sort to a, B and A, b and count as the same.
    if (a.size() != b.size())
        return false;
    auto lessNoCase = [](const std::string& x, const std::string& y) { return strcasecmp(x.c_str(), y.c_str()) < 0; };
    std::sort(a.begin(), a.end(), lessNoCase);
    std::sort(b.begin(), b.end(), lessNoCase);
    for (size_t i = 0; i < a.size(); ++i) {
        if (strcasecmp(a[i].c_str(), b[i].c_str()) != 0)
            return false;
    }
    return true;
}

std::string ServerFilePath()
{
    return std::string("./") + program_invocation_short_name + "mxroots";
}

// The resolver, made with the machine's servers when there is none.
std::shared_ptr<CDNSResolver> Resolver()
{
    // Must be called without apiLock, which DNSResolver and DNSInit take themselves. Two threads
    // may both find no resolver; the second DNSInit then keeps the first one's if it reads the
    // same servers. The result is null when DNSCleanup runs between the last two calls, so callers
    // check it.
    if (std::shared_ptr<CDNSResolver> resolver = DNSResolver())
        return resolver;
    DNSInit(nullptr, {});
    return DNSResolver();
}

int LookupText(int kind, const std::string& key, CStr& text)
{
    std::shared_ptr<CDNSResolver> resolver = Resolver();
    return resolver ? resolver->Lookup(kind, key, text) : kDnsUnknownError;
}

bool Empty(const char* text)
{
    return !text || !*text;
}

}  // namespace

void DNSInit(const char* explicitHost, std::vector<std::string> servers)
{
    if (servers.empty()) {
        if (std::unique_ptr<CXSZList> system = GetSystemDNSServers()) {
            for (int32_t i = 0; i < system->count; ++i)
                servers.emplace_back(system->GetItem(i) ? system->GetItem(i) : "");
        }
    }
    // Declared before the guard and so destroyed after it: the old resolver, if this was its last
    // user, stops its workers with apiLock already released.
    std::shared_ptr<CDNSResolver> replaced;
    std::lock_guard<std::mutex> hold(apiLock);
    if (!current || !SameServers(current->Servers(), servers)) {
        // Port, servers and wake-up are set before the resolver becomes current, so no other
        // thread sees it half set up.
        auto resolver = std::make_shared<CDNSResolver>(std::move(servers), ServerFilePath());
        resolver->SetPort(serverPort);
        resolver->SetServers();
        resolver->SetAnswerWake(answerWake);
        // The old resolver stops its workers when its last user lets go.
        replaced = std::move(current);
        current = std::move(resolver);
    }
    // Done for a kept resolver too, so the local host can change while the cached answers stay.
    current->SetExplicitHost(explicitHost);
}

void DNSCleanup()
{
    std::shared_ptr<CDNSResolver> replaced;
    std::lock_guard<std::mutex> hold(apiLock);
    replaced = std::move(current);
}

std::shared_ptr<CDNSResolver> DNSResolver()
{
    std::lock_guard<std::mutex> hold(apiLock);
    return current;
}

void DNSSetAnswerWake(std::shared_ptr<CWakeEvent> wake)
{
    std::lock_guard<std::mutex> hold(apiLock);
    answerWake = std::move(wake);
    if (current)
        current->SetAnswerWake(answerWake);
}

void DNSSetServerPort(int port)
{
    std::lock_guard<std::mutex> hold(apiLock);
    serverPort = port;
}

int DNSLookupMX(const char* domain, std::vector<std::string>& hosts)
{
    hosts.clear();
    std::shared_ptr<CDNSResolver> resolver = Resolver();
    if (!resolver)
        return kDnsUnknownError;
    return resolver->LookupMX(domain, hosts, 0);
}

int DNSLookupA(const char* host, CStr& text)
{
    return Empty(host) ? kDnsFailure : LookupText(kDnsKindA, std::string(kDNSAKeyPrefix) + host, text);
}

int DNSLookupAAAA(const char* host, CStr& text)
{
    return Empty(host) ? kDnsFailure : LookupText(kDnsKindAAAA, std::string(kDNSAAAAKeyPrefix) + host, text);
}

int DNSLookupPTR(const char* address, CStr& text)
{
    if (Empty(address))
        return kDnsFailure;
    std::string nibbles;
    if (IPv6NibbleText(address, nibbles)) {
        // Names under ip6.arpa run from the last digit to the first, so the text is turned round
        // as a whole.
        std::reverse(nibbles.begin(), nibbles.end());
        return DNSLookupPTRName((nibbles + ".ip6.arpa").c_str(), text);
    }
    CStr reversed;
    ReverseDotted(CStr(address), reversed);
    reversed.AppendSz(".in-addr.arpa");
    return DNSLookupPTRName(reversed.data, text);
}

int DNSLookupPTRName(const char* name, CStr& text)
{
    if (Empty(name))
        return kDnsFailure;
    int rc = LookupText(kDnsKindPTR, std::string(kDNSPTRKeyPrefix) + name, text);
    // Only the last dot goes: "a.example.,b.example." becomes "a.example.,b.example".
    if (rc == kDnsOk && text.LastChar() == '.')
        text.data[--text.length] = 0;
    return rc;
}

int DNSLookupSPF(const char* domain, CStr& text)
{
    return Empty(domain) ? kDnsFailure : LookupText(kDnsKindSPF, std::string(kDNSSPFKeyPrefix) + domain, text);
}

int DNSLookupTXT(const char* name, CStr& text)
{
    return Empty(name) ? kDnsFailure : LookupText(kDnsKindTXT, std::string(kDNSTXTKeyPrefix) + name, text);
}

int DNSLookupDKIMKey(const char* selector, const char* domain, CStr& text)
{
    if (Empty(domain))
        return kDnsFailure;
    // Selector "s1" and domain "example.org" give "s1._domainkey.example.org".
    std::string key = Empty(selector) ? std::string("_domainkey.") + domain
                                      : std::string(selector) + "._domainkey." + domain;
    return LookupText(kDnsKindDKIMKey, key, text);
}

void DNSDemoteHost(const char* domain, const char* host)
{
    // Asks for the resolver without making one, since a new one would have no cached answer to
    // reorder.
    if (std::shared_ptr<CDNSResolver> resolver = DNSResolver())
        resolver->DemoteHost(domain, host);
}
