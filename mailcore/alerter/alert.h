// One configured alert: rules that pick out messages worth an alert, the
// directions it watches and the address the alert goes to.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/rules/filter_rule.h"

#include <cstdint>
#include <memory>
#include <vector>

class CConfig;
class CEmail;
class CLog;
class CXMLElement;

class CAlert {
public:
    int32_t enabled = 0;
    std::vector<std::unique_ptr<CFilterRule>> rules;  // only their conditions are used
    uint32_t directions = 0;  // 1 inbound, 2 outbound, 4 relayed, 8 internal; 0 any
    CStr name;
    CStr description;
    CStr alertTo;

    // Reads alert record: 0 when its name is not stored, else 1. Without
    // an Alert To address the alert is disabled (and logged) and nothing
    // more is read.
    int Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log);
    // Whether a message of these direction bits triggers the alert: its
    // directions fit and one of its rules matches (never without rules).
    bool Triggers(CEmail& email, int32_t messageDirections) const;
};
