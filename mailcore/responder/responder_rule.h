// One rule of a system responder: a filter rule whose match chooses the
// response to send and where the message is rerouted.
#pragma once

#include "foundation/text/binstr.h"
#include "mailcore/rules/filter_rule.h"
#include "mailcore/template/message_template.h"

#include <cstdint>

// The charset argument of CTextTemplate::SetText for responses: no index
// of the charset table, so the texts are kept as configured.
inline constexpr int32_t kResponseTextCharset = 74;

class CResponderRule : public CFilterRule {
public:
    int32_t sendResponse = 0;
    CMessageTemplate response;
    int32_t reroute = 0;
    CStr destination;

    // The conditions through CRule::Configure first (keyPrefix
    // "responder:responder:rule:"); when that finds no rule the result is 0
    // and nothing else is read. Then sendresponse, response, responsehtml,
    // responsesubject, reroute and destination. 1.
    int Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                  int32_t subrecord, CLog* log) override;
};
