/*
 * Extends a filter rule with the response and reroute settings that apply when it matches; the
 * base class reads the conditions first and decides whether the rule exists.
 */
#include "mailcore/responder/responder_rule.h"

#include "core/config/config.h"

#include <string>

int CResponderRule::Configure(CConfig& config, CXMLElement* descriptor, const char* keyPrefix, int32_t record,
                              int32_t subrecord, CLog* log)
{
    if (CRule::Configure(config, descriptor, keyPrefix, record, subrecord, log) == 0)
        return 0;
    // Joins prefix and word into a temporary string that lives until the end of the call using it:
    // "responder:responder:rule:" and "reroute" give "responder:responder:rule:reroute". A null
    // prefix counts as empty.
    auto key = [keyPrefix](const char* word) { return std::string(keyPrefix ? keyPrefix : "") + word; };
    config.GetBool(descriptor, key("sendresponse").c_str(), &sendResponse, nullptr, record, subrecord);
    CStr text, html;
    config.GetString(descriptor, key("response").c_str(), text, nullptr, record, subrecord);
    config.GetString(descriptor, key("responsehtml").c_str(), html, nullptr, record, subrecord);
    response.SetText(text.data, html.data, kResponseTextCharset);
    config.GetString(descriptor, key("responsesubject").c_str(), response.subject, nullptr, record, subrecord);
    config.GetBool(descriptor, key("reroute").c_str(), &reroute, nullptr, record, subrecord);
    config.GetString(descriptor, key("destination").c_str(), destination, nullptr, record, subrecord);
    return 1;
}
