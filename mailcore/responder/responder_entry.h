// One system responder: the recipient address or pattern it serves, the
// response it sends by default, its rules and where it reroutes.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/responder/responder_rule.h"
#include "mailcore/template/message_template.h"

#include <cstdint>
#include <memory>
#include <vector>

class CConfig;
class CLog;
class CXMLElement;

class CResponderEntry {
public:
    CStr name;  // the address or pattern served
    std::vector<std::unique_ptr<CResponderRule>> rules;
    int32_t sendToRecipient = 1;
    int32_t enabled = 0;
    int32_t sendResponse = 1;
    CMessageTemplate defaultResponse;
    int32_t defaultReroute = 0;
    CStr defaultDestination;
    int32_t respondOnRulesOnly = 0;

    // Reads responder record: 0 when its "recipient" is not stored, or when
    // it is empty and the first rule has no recipient pattern to serve
    // instead; else 1.
    int Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log);
};
