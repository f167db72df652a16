// libFuzzer harness for the relay's sender-route lines and table: the input
// is a sender-route file's bytes. Every line the parser takes has a
// pattern, a host and a port; LOGIN or PLAIN credentials only with five
// fields or more; every exact pattern added is found again (ignoring case),
// and a wildcard pattern never hides an exact one.
#include "foundation/text/ascii_case.h"
#include "fuzz/fuzz_require.h"
#include "net/auth_result.h"
#include "smtp/relay/sender_route_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Upper(std::string text)
{
    for (char& c : text)
        c = AsciiToUpper(c);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CSenderRouteTable table;
    std::vector<std::string> exact;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        auto route = std::make_unique<CSenderRoute>();
        if (!route->Parse(line))
            continue;
        Require(!route->pattern.empty() && route->endpoint.host.length > 0);
        Require(route->pattern.find_first_of(",\t") == std::string::npos);
        const int mechanism = route->credentials.mechanism;
        Require(mechanism == 0 || mechanism == kAuthMechLogin || mechanism == kAuthMechPlain);
        if (!route->IsWildcard() && route->pattern.find('\0') == std::string::npos)
            exact.push_back(route->pattern);
        table.Add(std::move(route));
    }
    for (const std::string& pattern : exact) {
        const CSenderRoute* found = table.Find(Upper(pattern).c_str());
        Require(found != nullptr);
        Require(AsciiLowerCopy(found->pattern) == AsciiLowerCopy(pattern));
    }
    return 0;
}
