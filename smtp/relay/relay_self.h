// This machine as the relay recognises it among the mail hosts of a
// destination: a mail host that is this machine would hand the mail back to
// us, so it and every host preferred no better than it are not tried.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class CRelaySelf {
public:
    // Replaces the names this machine goes by (its host names, the names
    // its servers greet with); empty ones are skipped. Names compare
    // without case and without a trailing dot.
    void SetNames(const std::vector<std::string>& names);
    // Replaces the addresses of the machine's network interfaces (IPv4,
    // read by getifaddrs); the listening addresses are among them, since a
    // server binds only an address of this machine.
    void LoadInterfaceAddresses();
    // Adds one IPv4 address in dotted form; false when text is none.
    bool AddAddress(const char* text);

    // true when host is one of the names.
    bool IsSelfName(const char* host) const;
    // true when text is an IPv4 address of this machine: 127.0.0.0/8,
    // 0.0.0.0, or an interface's address.
    bool IsSelfAddress(const char* text) const;

private:
    std::unordered_set<std::string> names_;      // lower case, no trailing dot
    std::unordered_set<uint32_t> addresses_;    // network byte order
};
