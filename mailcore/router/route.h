// One configured route of the router: the recipients and directions it
// applies to, its rules, and what it does when none of them matches.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/rules/wild_list.h"
#include "mailcore/router/route_rule.h"

#include <cstdint>
#include <memory>
#include <vector>

class CConfig;
class CLanguageIdentifier;
class CLog;
class CXMLElement;

class CRoute {
public:
    CLanguageIdentifier* languageIdentifier = nullptr;  // the router's; not owned
    std::vector<std::unique_ptr<CRouteRule>> rules;
    int32_t priority = 0;
    int32_t enabled = 0;
    int32_t bcc = 0;
    int32_t retainTo = 0;
    CStr name;
    CStr description;
    int32_t shortestPattern = 0;  // 0 for the default pattern
    CWildList recipients{4, 0};   // "*@*" when none is configured
    CStr defaultDestination;
    int32_t force = 0;
    CStr forcedServer;
    int32_t forcedPort = 0;
    int32_t keepRecipient = 0;
    uint32_t directions = 0;      // 2 inbound, 4 outbound, 8 relayed, 16 internal

    // Reads route record: 0 when its name is not stored (nothing else is
    // read), else 1 with the settings, the rules up to the first record
    // without a name and the recipient patterns (split at ",", empty items
    // dropped, blanks kept).
    int Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log);
    // 1 when the route takes messages of direction (a direction bit of
    // the message; 0 counts as taken).
    bool TakesDirection(int32_t direction) const;
};
