/*
 * Finds the machine's name servers, first in a resolv.conf text and then in two registry values.
 * The first source that yields at least one server ends the search, so sources are never merged.
 * Neither function hands out an empty list: null stands for it.
 */
#include "net/system_dns_servers.h"

#include "foundation/text/split.h"
#include "foundation/containers/xsz_list.h"
#include "platform/registry_key.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int32_t kMaxServers = 255;
constexpr std::string_view kKeyword = "nameserver";
constexpr const char* kTcpipParameters = "CurrentControlSet\\Services\\Tcpip\\Parameters";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::unique_ptr<CXSZList> ParseResolvConf(std::string_view text)
{
    auto servers = std::make_unique<CXSZList>();
    while (!text.empty() && servers->count < kMaxServers) {
        // A last line without a newline gives npos: substr then takes the rest and text is
        // emptied, which ends the loop.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() <= kKeyword.size() || line.substr(0, kKeyword.size()) != kKeyword ||
            !IsBlank(line[kKeyword.size()]))
            continue;
        line.remove_prefix(kKeyword.size());
        size_t start = 0;
        while (start < line.size() && IsBlank(line[start]))
            ++start;
        size_t stop = start;
        // Stopping at '\r' keeps it out of addresses in files with CRLF line ends.
        while (stop < line.size() && !IsBlank(line[stop]) && line[stop] != '\r')
            ++stop;
        if (stop > start)
            servers->AddCopy(std::string(line.substr(start, stop - start)).c_str());
    }
    if (servers->count == 0)
        return nullptr;
    return servers;
}

std::unique_ptr<CXSZList> GetSystemDNSServers(const char* resolvConf, const CRegistryKey* registry)
{
    std::ifstream file(resolvConf ? resolvConf : "/etc/resolv.conf");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto servers = ParseResolvConf(text.str()))
            return servers;
    }
    // Declared at function level because registry may point to it until the last read.
    const CRegistryKey machine;
    if (!registry)
        registry = &machine;
    for (const char* name : {"DhcpNameServer", "NameServer"}) {
        std::string value;
        if (!registry->ReadValueAtPath(CRegistryKey::kRootSystem, kTcpipParameters, name, &value, nullptr))
            continue;
        auto servers = std::make_unique<CXSZList>();
        TokenizeIntoList(*servers, value.c_str(), static_cast<int32_t>(value.size()), " ", "\"", 1, 1, 0);
        if (servers->count > 0)
            return servers;
    }
    return nullptr;
}
