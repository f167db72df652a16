/*
 * Overlays the default TLSSettings with those configured values that pass their checks, then
 * installs them all with one call.
 */
#include "net/tls_config.h"

#include "foundation/text/binstr.h"
#include "net/tls_settings.h"
#include "core/config/config.h"
#include "core/config/config_key.h"

#include <openssl/ssl.h>

void ConfigureTLS(const CConfig& config, CXMLElement* descriptorRoot)
{
    TLSSettings settings;
    CStr version;
    config.GetString(descriptorRoot, ConfigKey("service:tlsminversion"), version);
    int parsed = ParseTLSVersion(version.data);
    if (parsed == TLS1_2_VERSION || parsed == TLS1_3_VERSION)
        settings.minimumVersion = parsed;
    // Preset with the default, so a GetInt that stores nothing keeps it; a 7 fails the range test
    // and keeps it too.
    int32_t level = settings.securityLevel;
    config.GetInt(descriptorRoot, ConfigKey("service:tlssecuritylevel"), &level);
    if (level >= 0 && level <= 5)
        settings.securityLevel = level;
    CStr caFile;
    config.GetString(descriptorRoot, ConfigKey("service:tlscafile"), caFile);
    if (caFile.length > 0)
        settings.caFile.assign(caFile.data, caFile.length);
    SetTLSSettings(settings);
}
