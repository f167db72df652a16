// A host-lookup service whose answers a test chooses, and its installation
// as the process-wide service for the test's scope.
#pragma once

#include "net/host_lookup.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

// A lookup service whose answers the test chooses, counting its calls.
class ScriptedLookup : public CHostLookup {
public:
    int answer = 0;
    uint32_t address = htonl(INADDR_LOOPBACK);
    int calls = 0;

    int GetHostByName(const char* name, int port, sockaddr_in* out, int blocking) override
    {
        ++calls;
        out->sin_family = AF_INET;
        out->sin_port = htons(static_cast<uint16_t>(port));
        if (answer == 0)
            out->sin_addr.s_addr = address;
        return answer;
    }
};

class InstalledLookup {
public:
    explicit InstalledLookup(CHostLookup* lookup) : saved(g_hostLookup) { g_hostLookup = lookup; }
    ~InstalledLookup() { g_hostLookup = saved; }

private:
    CHostLookup* saved;
};
