/*
 * Fills one system responder from its numbered configuration record. Load reads the entry's own
 * settings, then its rules, and finally makes sure that it has a name, because a result of 0 ends
 * the caller's reading of records.
 */
#include "mailcore/responder/responder_entry.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "foundation/rules/wild_list.h"

int CResponderEntry::Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log)
{
    // Decides whether the record exists, so it comes before the other reads; a stored but empty
    // recipient passes and is settled at the end.
    if (config.GetString(descriptor, ConfigKey("responder:responder:recipient"), name, nullptr, record) != 0)
        return 0;
    config.GetBool(descriptor, ConfigKey("responder:responder:enable"), &enabled, nullptr, record);
    config.GetBool(descriptor, ConfigKey("responder:responder:sendtorecipient"), &sendToRecipient, nullptr, record);
    config.GetBool(descriptor, ConfigKey("responder:responder:sendresponse"), &sendResponse, nullptr, record);
    CStr text, html;
    config.GetString(descriptor, ConfigKey("responder:responder:response"), text, nullptr, record);
    config.GetString(descriptor, ConfigKey("responder:responder:responsehtml"), html, nullptr, record);
    defaultResponse.SetText(text.data, html.data, kResponseTextCharset);
    config.GetString(descriptor, ConfigKey("responder:responder:responsesubject"), defaultResponse.subject, nullptr,
                     record);
    config.GetBool(descriptor, ConfigKey("responder:responder:defaultreroute"), &defaultReroute, nullptr, record);
    config.GetString(descriptor, ConfigKey("responder:responder:defaultdestination"), defaultDestination, nullptr,
                     record);
    config.GetBool(descriptor, ConfigKey("responder:responder:respondonrules"), &respondOnRulesOnly, nullptr, record);
    // Rules are numbered from 0 and the first missing one ends them. Their order matters, as the
    // last matching rule wins.
    for (int32_t k = 0;; ++k) {
        auto rule = std::make_unique<CResponderRule>();
        if (rule->Configure(config, descriptor, ConfigKeyPrefix("responder:responder:rule:"), record, k, log) == 0)
            break;
        rules.push_back(std::move(rule));
    }
    // Needs the rules to be loaded already: the first pattern of rule 0 stands in for the empty
    // name, and its other patterns are not used.
    if (name.length == 0) {
        const CWildList* patterns = rules.empty() ? nullptr : rules[0]->RecipientPatterns();
        if (!patterns || patterns->count == 0 || !patterns->items[0])
            return 0;
        name.AppendSz(patterns->items[0]);
    }
    return 1;
}
