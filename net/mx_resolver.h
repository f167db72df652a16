// The mail exchangers of a domain, asked from the system's resolver
// (/etc/resolv.conf) on the calling thread.
#pragma once

#include <netinet/in.h>
#include <string>
#include <vector>

struct CMXHost {
    int preference = 0;
    std::string name;
};

// The MX hosts of domain, lowest preference first (equal preferences in the
// order of the answer). 0 when there is at least one; -5 when the domain
// has no MX record or does not exist (also for an empty or malformed
// name); -4 when the resolver failed (no server answered, a broken answer).
// server, when given, is asked instead of the configured name servers.
int LookupMXHosts(const char* domain, std::vector<CMXHost>& hosts, const sockaddr_in* server = nullptr);
