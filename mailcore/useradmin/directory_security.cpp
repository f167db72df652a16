/*
 * Gathers the transport, the certificate check and the CA file from the configuration into one
 * value for the directory classes.
 */
#include "mailcore/useradmin/directory_security.h"

#include "core/config/config.h"
#include "core/config/config_key.h"

LdapSecurity ReadDirectorySecurity(CConfig& config, CXMLElement* root, CLog* log)
{
    LdapSecurity security;
    int32_t transport = 0;
    config.GetChoice(root, ConfigKey("users:userimportldapsecurity"), &transport);
    security.transport = static_cast<LdapTransport>(transport);
    // Verification starts as on before the key is read.
    int32_t verify = 1;
    config.GetBool(root, ConfigKey("users:userimportldapverify"), &verify);
    security.verifyCertificate = verify != 0;
    CStr caFile;
    config.GetString(root, ConfigKey("users:userimportldapcafile"), caFile);
    // A string without data becomes an empty path and not a null pointer.
    security.caFile = caFile.data ? caFile.data : "";
    security.log = log;
    return security;
}
