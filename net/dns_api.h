// The lookup API of the process-wide DNS resolver. Every lookup returns at
// once: kDnsOk with the answer, kDnsWaiting while a worker is still asking
// (ask again later with the same name), kDnsFailure for a failure or an
// empty name, kDnsEmptyResponse for an empty answer. The first lookup makes
// the resolver (with the machine's DNS servers) when DNSInit has not.
#pragma once

#include "foundation/text/binstr.h"

#include <memory>
#include <string>
#include <vector>

class CDNSResolver;
class CWakeEvent;

// Sets the resolver up with servers (the machine's when empty) and the
// local host its sockets are bound to (null or empty for none). A resolver
// with the same servers (in any order and case) is kept with its cached
// answers; other servers replace it and its cache. The server file is the
// program's name followed by "mxroots" in the working folder.
void DNSInit(const char* explicitHost, std::vector<std::string> servers);
// Deletes the resolver, stopping its workers; lookups afterwards make a new one.
void DNSCleanup();
// The resolver, or null before DNSInit or the first lookup.
std::shared_ptr<CDNSResolver> DNSResolver();
// The port the resolver asks its servers on: 53 unless a test points it
// elsewhere. Takes effect for resolvers made afterwards.
void DNSSetServerPort(int port);

// The wake-up the resolver's workers signal when they have answered names,
// so that a loop that got kDnsWaiting asks again at once (null: none).
// Kept for resolvers made afterwards too.
void DNSSetAnswerWake(std::shared_ptr<CWakeEvent> wake);

// The mail hosts of domain, best preference first.
int DNSLookupMX(const char* domain, std::vector<std::string>& hosts);
// The dotted addresses of host, joined by commas.
int DNSLookupA(const char* host, CStr& text);
// The IPv6 addresses of host, joined by commas.
int DNSLookupAAAA(const char* host, CStr& text);
// The names of a dotted address (asked under in-addr.arpa) or of an IPv6
// address (its digits reversed under ip6.arpa).
int DNSLookupPTR(const char* address, CStr& text);
// The names of a reverse name, joined by commas, the final dot of the text
// removed.
int DNSLookupPTRName(const char* name, CStr& text);
// The SPF policy of domain: the strings of its one TXT record that begins
// "v=spf1"; kDnsSeveralPolicies when it has several.
int DNSLookupSPF(const char* domain, CStr& text);
// The strings of the first TXT record of name.
int DNSLookupTXT(const char* name, CStr& text);
// The DKIM key record of selector (may be empty) under domain.
int DNSLookupDKIMKey(const char* selector, const char* domain, CStr& text);
// Moves a mail host that failed to the end of the cached MX answer of domain.
void DNSDemoteHost(const char* domain, const char* host);
