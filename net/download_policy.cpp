/*
 * Decides whether a download may connect to a resolved IPv4 address and port, and puts a refusal
 * into words. CheckDownloadTarget applies its limits only under kDownloadFromOutside, checking the
 * port before the address, so a target that fails both is reported by its port.
 */
#include "net/download_policy.h"

#include <arpa/inet.h>
#include <cstdio>

namespace {

// Bits of network below the prefix must be zero, or the masked comparison in IsPublicAddress can
// never match the block.
struct Block {
    uint32_t network;  // host order
    int prefix;
};

// Address space that is not public unicast.
constexpr Block kNonPublic[] = {
    {0x00000000, 8},   // this network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // IETF protocol assignments
    {0xC0000200, 24},  // documentation
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved, broadcast
};

}  // namespace

bool IsPublicAddress(uint32_t networkOrder)
{
    uint32_t address = ntohl(networkOrder);
    for (const Block& block : kNonPublic) {
        uint32_t mask = block.prefix == 0 ? 0 : ~uint32_t{0} << (32 - block.prefix);
        if ((address & mask) == block.network)
            return false;
    }
    return true;
}

int CheckDownloadTarget(int policy, const sockaddr_in& address, int port)
{
    if (policy != kDownloadFromOutside)
        return kTargetAllowed;
    if (port != 80 && port != 443)
        return kTargetPortRefused;
    if (address.sin_family != AF_INET || !IsPublicAddress(address.sin_addr.s_addr))
        return kTargetAddressRefused;
    return kTargetAllowed;
}

void DownloadTargetText(int result, const sockaddr_in& address, int port, char* text, int size)
{
    // Starts empty so that a failed conversion still leaves a terminated string.
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    if (result == kTargetPortRefused)
        std::snprintf(text, size, "Port %d is not allowed for a link from a message", port);
    else if (result == kTargetAddressRefused)
        std::snprintf(text, size, "Address %s is not allowed for a link from a message", dotted);
    else if (size > 0)
        text[0] = 0;
}
