// One rule of a route: a filter rule whose match sends the recipient's copy
// elsewhere, adds addresses found in the subject or body, forces delivery
// through a server, or tags the subject, body or header.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/rules/filter_rule.h"

#include <cstdint>

// Where CRouteRule::extraction takes addresses from.
enum RouteExtraction : int32_t {
    kExtractNone = 0,
    kExtractSubject = 1,
    kExtractBody = 2,
};

class CRouteRule : public CFilterRule {
public:
    CStr destination;       // empty: none
    int32_t extraction = kExtractNone;
    CStr extractStart;      // markers, found without case
    CStr extractEnd;
    int32_t extractMaximum = 0;
    int32_t force = 0;
    CStr forcedServer;
    int32_t forcedPort = 0;
    CStr subjectTag;        // "<subject>" stands for the old subject
    CStr contentTag;        // appended to the body after CR LF
    CStr headerTag;         // a header name ending in ':'
    CStr headerTagValue;

    // Reads the routing keys (keyPrefix + destination, extractrcpt,
    // extractstart, extractend, extractmultiple, forceto, forceserver,
    // forceport, subjecttag, contenttag, headertag, headertagvalue) for
    // record and subrecord, then the conditions through CRule::Configure,
    // whose result it returns (0: no rule stored there).
    int Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                  int32_t subrecord, CLog* log) override;
};
