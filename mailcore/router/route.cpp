/*
 * Reads one route from the configuration and tests whether it takes a message's direction. Load
 * goes through the plain settings, then the rules, then the recipient patterns, and its result
 * lets a caller count records upward until one has no name. The length of the shortest pattern is
 * kept as a measure of how specific the route is, for sorting.
 */
#include "mailcore/router/route.h"

#include "core/config/config.h"
#include "core/config/config_key.h"

#include <string_view>

int CRoute::Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log)
{
    if (config.GetString(descriptor, ConfigKey("router:route:name"), name, nullptr, record) != 0)
        return 0;
    config.GetInt(descriptor, ConfigKey("router:route:priority"), &priority, nullptr, record);
    config.GetString(descriptor, ConfigKey("router:route:description"), description, nullptr, record);
    config.GetString(descriptor, ConfigKey("router:route:defaultdestination"), defaultDestination, nullptr, record);
    config.GetString(descriptor, ConfigKey("router:route:forceserver"), forcedServer, nullptr, record);
    config.GetInt(descriptor, ConfigKey("router:route:forceport"), &forcedPort, nullptr, record);
    config.GetBool(descriptor, ConfigKey("router:route:forceto"), &force, nullptr, record);
    config.GetBool(descriptor, ConfigKey("router:route:originalenable"), &keepRecipient, nullptr, record);
    config.GetBool(descriptor, ConfigKey("router:route:enable"), &enabled, nullptr, record);
    config.GetBool(descriptor, ConfigKey("router:route:bcc"), &bcc, nullptr, record);
    config.GetBool(descriptor, ConfigKey("router:route:retainto"), &retainTo, nullptr, record);
    directions = 0;
    config.GetFlags(descriptor, ConfigKey("router:route:directions"), &directions, nullptr, record);

    rules.clear();
    // Rules are numbered from 0 without gaps: the first one whose Configure gives 0 is dropped and
    // ends the list, and later ones are not looked at.
    for (int32_t k = 0;; ++k) {
        auto rule = std::make_unique<CRouteRule>();
        rule->languageIdentifier = languageIdentifier;
        if (rule->Configure(config, descriptor, ConfigKeyPrefix("router:route:rule:"), record, k, log) == 0)
            break;
        rules.push_back(std::move(rule));
    }

    CStr text;
    config.GetString(descriptor, ConfigKey("router:route:recipient"), text, nullptr, record);
    shortestPattern = 0;
    std::string_view rest(text.data ? text.data : "", static_cast<size_t>(text.length));
    bool first = true;
    while (!rest.empty()) {
        size_t end = rest.find(',');
        std::string item(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (item.empty())
            continue;
        int32_t length = static_cast<int32_t>(item.size());
        if (first || length < shortestPattern)
            shortestPattern = length;
        first = false;
        recipients.AddCopy(item.c_str());
    }
    if (recipients.count == 0) {
        recipients.AddCopy("*@*");
        // 0 rather than the 3 characters of "*@*", so that a route without patterns sorts behind
        // any route with a configured one where longer patterns go first.
        shortestPattern = 0;
    }
    return 1;
}

bool CRoute::TakesDirection(int32_t direction) const
{
    // The setting's bits lie one place above the message's. With directions 6 the shift gives 3,
    // so a message direction of 1 or 2 is taken and 4 is not.
    return direction == 0 || ((directions >> 1) & static_cast<uint32_t>(direction)) != 0;
}
