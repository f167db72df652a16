/*
 * Fills the domain list from the configuration, then looks for the configured primary name among
 * the parsed names and makes the match the list's current entry.
 */
#include "smtp/local_domain_settings.h"

#include "core/config/config.h"
#include "core/config/config_key.h"
#include "message/local_domains.h"

#include <strings.h>

std::string ReadLocalDomains(const CConfig& config, CXMLElement* root, CLocalDomains& domains)
{
    CStr names;
    config.GetString(root, ConfigKey("smtpserver:domains"), names);
    domains = CLocalDomains();
    domains.Parse(names.data ? names.data : "");
    CStr primary;
    config.GetString(root, ConfigKey("smtpserver:domainprimary"), primary);
    std::string primaryDomain;
    // The result takes the spelling of the list, not that of domainprimary; of names that differ
    // only in case, the last one wins.
    for (const std::string& name : domains.Names())
        if (primary.data && strcasecmp(name.c_str(), primary.data) == 0)
            primaryDomain = name;
    domains.Find(primaryDomain.c_str());
    return primaryDomain;
}
