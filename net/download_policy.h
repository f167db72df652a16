// Which targets a download may reach. A URL that came from outside (a link
// in a received message) may lead only to public addresses on the web
// ports, so mail cannot steer the server at its own network; a URL from the
// configuration may lead anywhere. The check runs on the resolved address,
// before every connect (so also after each redirect).
#pragma once

#include <cstdint>
#include <netinet/in.h>

enum DownloadPolicy : int {
    kDownloadConfigured = 0,   // a URL from the configuration: any target
    kDownloadFromOutside = 1,  // a URL from outside mail: public, ports 80 and 443
};

// Results of CheckDownloadTarget.
enum DownloadTargetResult : int {
    kTargetAllowed = 0,
    kTargetPortRefused = -20,
    kTargetAddressRefused = -21,
};

// Whether an IPv4 address (network order) lies in public unicast space:
// not "this network", private, shared (CGNAT), loopback, link-local,
// benchmarking, documentation, IETF protocol, multicast, reserved or
// broadcast.
bool IsPublicAddress(uint32_t networkOrder);
// kTargetAllowed, or why policy refuses the address and port.
int CheckDownloadTarget(int policy, const sockaddr_in& address, int port);
// The refusal's text, for a job's error (address as dotted text).
void DownloadTargetText(int result, const sockaddr_in& address, int port, char* text, int size);
