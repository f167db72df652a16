/*
 * Reads one alert from its configuration record and decides whether a message sets it off.
 * Triggers uses the rules and directions that Load stored but does not look at enabled, so callers
 * must leave out disabled alerts themselves.
 */
#include "mailcore/alerter/alert.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "core/logs/log.h"
#include "mailcore/rules/rule_result.h"

int CAlert::Load(int32_t record, CConfig& config, CXMLElement* descriptor, CLog* log)
{
    if (config.GetString(descriptor, ConfigKey("alerter:alert:name"), name, nullptr, record) != 0)
        return 0;
    config.GetBool(descriptor, ConfigKey("alerter:alert:enable"), &enabled, nullptr, record);
    config.GetString(descriptor, ConfigKey("alerter:alert:defaultdestination"), alertTo, nullptr, record);
    if (alertTo.length == 0) {
        enabled = 0;
        if (log)
            log->Printf(kLogConfig, kLogCritical,
                        "Alert '%s' has no 'Alert To' recipient configured and will be disabled", name.data);
        return 1;
    }
    config.GetString(descriptor, ConfigKey("alerter:alert:description"), description, nullptr, record);
    uint32_t flags = 0;
    config.GetFlags(descriptor, ConfigKey("alerter:alert:directions"), &flags, nullptr, record);
    // The stored flags sit one bit higher than the direction bits: a stored 6 becomes 3, inbound
    // and outbound. A stored 1 becomes 0, which means any direction.
    directions = flags >> 1;
    // Rules are numbered from 0 and the first one that cannot be configured ends the list, so
    // rules after a gap are not read.
    for (int32_t k = 0;; ++k) {
        auto rule = std::make_unique<CFilterRule>();
        if (rule->Configure(config, descriptor, ConfigKeyPrefix("alerter:alert:rule:"), record, k, log) == 0)
            break;
        rules.push_back(std::move(rule));
    }
    return 1;
}

bool CAlert::Triggers(CEmail& email, int32_t messageDirections) const
{
    if (directions != 0 && (directions & static_cast<uint32_t>(messageDirections)) == 0)
        return false;
    for (const auto& rule : rules)
        if (rule->Match(email) == kRuleMatched)
            return true;
    return false;
}
