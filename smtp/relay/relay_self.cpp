/*
 * Keeps two sets, name keys and IPv4 addresses, and answers whether a mail host is in either.
 * Names go through the same key function when stored and when asked about, so case and trailing
 * dots cannot make the two sides differ. LoadInterfaceAddresses empties the address set first, so
 * addresses given to AddAddress must be added after it.
 */
#include "smtp/relay/relay_self.h"

#include "foundation/text/ascii_case.h"
#include "net/ip_text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string_view>

namespace {

std::string SelfNameKey(std::string_view name)
{
    // "MX1.." and "mx1" both give the key "mx1"; a name of dots alone becomes empty, which
    // SetNames then skips.
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return AsciiLowerCopy(name);
}

}  // namespace

void CRelaySelf::SetNames(const std::vector<std::string>& names)
{
    names_.clear();
    for (const std::string& name : names) {
        std::string key = SelfNameKey(name);
        if (!key.empty())
            names_.insert(std::move(key));
    }
}

void CRelaySelf::LoadInterfaceAddresses()
{
    addresses_.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* one = list; one; one = one->ifa_next)
        if (one->ifa_addr && one->ifa_addr->sa_family == AF_INET)
            addresses_.insert(reinterpret_cast<const sockaddr_in*>(one->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
}

bool CRelaySelf::AddAddress(const char* text)
{
    uint32_t value = 0;
    if (!ParseIPAddress(text, &value))
        return false;
    addresses_.insert(value);
    return true;
}

bool CRelaySelf::IsSelfName(const char* host) const
{
    return host && !names_.empty() && names_.count(SelfNameKey(host)) > 0;
}

bool CRelaySelf::IsSelfAddress(const char* text) const
{
    uint32_t value = 0;
    if (!ParseIPAddress(text, &value))
        return false;
    const uint32_t host = ntohl(value);
    return (host >> 24) == 127 || host == INADDR_ANY || addresses_.count(value) > 0;
}
