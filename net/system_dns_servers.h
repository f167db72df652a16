// The machine's own DNS servers, for a resolver that has none configured:
// the nameserver lines of the system resolver's configuration, else the
// registry stand-in's Tcpip parameters.
#pragma once

#include <memory>
#include <string_view>

class CRegistryKey;
class CXSZList;

// The addresses of the "nameserver" lines of a resolv.conf text, in order,
// at most 255. As the C library reads it: the keyword starts its line and is
// followed by a blank; the address is the next word; lines starting with "#"
// or ";" are comments. Null when there is none.
std::unique_ptr<CXSZList> ParseResolvConf(std::string_view text);

// The servers of resolvConf (the system's file unless given); when it names
// none, the registry value "DhcpNameServer", else (also when that one holds
// no server) "NameServer", of the key
// SYSTEM\CurrentControlSet\Services\Tcpip\Parameters, split at blanks
// with the double quote as quoting character.
// Null when neither gives a server. registry null: the default store.
std::unique_ptr<CXSZList> GetSystemDNSServers(const char* resolvConf = "/etc/resolv.conf",
                                              const CRegistryKey* registry = nullptr);
