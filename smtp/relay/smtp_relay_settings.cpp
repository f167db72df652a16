/*
 * Loads the relay's settings from the configuration into the struct's fields. Most getters write
 * straight into their field, while the hop limit and the retry period pass through a local
 * variable because they are checked or converted first.
 */
#include "smtp/relay/smtp_relay_settings.h"

#include "core/config/config.h"
#include "core/config/config_key.h"

void CSMTPRelaySettings::Read(CConfig& config, CXMLElement* root)
{
    config.GetBool(root, ConfigKey("smtpsender:smtplogging"), &protocolLogging);
    config.GetBool(root, ConfigKey("smtpsender:tls"), &tls);
    config.GetLong(root, ConfigKey("smtpsender:connections"), &connections);
    config.GetBool(root, ConfigKey("smtpsender:headerreceivedfrom"), &headerReceivedFrom);

    config.GetBool(root, ConfigKey("smtpsender:esmtp"), &esmtp);
    config.GetLong(root, ConfigKey("smtpsender:maxrecvbps"), &maxReceiveKbps);
    config.GetLong(root, ConfigKey("smtpsender:maxsendbps"), &maxSendKbps);
    config.GetLong(root, ConfigKey("smtpsender:timeout"), &timeout);
    config.GetLong(root, ConfigKey("smtpsender:duration"), &duration);
    config.GetBool(root, ConfigKey("smtpsender:storesent"), &storeSent);
    config.GetFlags(root, ConfigKey("smtpsender:storesentsys"), &storeSentSystemTypes);
    config.GetBool(root, ConfigKey("smtpsender:storeerrors"), &storeErrors);
    config.GetFlags(root, ConfigKey("smtpsender:storeerrorsys"), &storeErrorSystemTypes);

    config.GetString(root, ConfigKey("smtpsender:maxretryforward"), maxRetryForward);
    int32_t hops = 0;
    // A result of -2, or a number of 0 or less, leaves maxHops as it was: 100 before the first
    // read, otherwise the value from the last one.
    if (config.GetLong(root, ConfigKey("smtpsender:maxhops"), &hops) != -2 && hops > 0)
        maxHops = hops;
    config.GetBool(root, ConfigKey("smtpsender:removehops"), &removeHops);
    config.GetLong(root, ConfigKey("smtpsender:maxretry"), &maxRetry);
    // The key is in minutes and the field in seconds, so the local starts from the current period,
    // 3600 / 60 = 60. A configured 30 is stored as 1800, a negative number as 0, and a result of
    // -2 leaves the period alone.
    int32_t minutes = retryPeriod / 60;
    if (config.GetLong(root, ConfigKey("smtpsender:retryperiod"), &minutes) != -2)
        retryPeriod = minutes < 0 ? 0 : minutes * 60;
    config.GetFlags(root, ConfigKey("smtpsender:maxretryaction"), &maxRetryAction);
    config.GetString(root, ConfigKey("smtpsender:helodomain"), heloDomain);
    config.GetBool(root, ConfigKey("smtpsender:mxfailretry"), &mxFailRetry);
    config.GetBool(root, ConfigKey("smtpsender:smartsslverify"), &smartHostVerify);
}
