// How the user import reaches its directories, from the configuration:
// the transport (StartTLS, ldaps or plain), certificate verification and
// the trusted certificates ("users:userimportldap…" keys).
#pragma once

#include "users/directory/ldap_directory.h"

class CConfig;
class CLog;
class CXMLElement;

// The directory security the configuration sets; log (may be null) gets
// the plain-LDAP warning.
LdapSecurity ReadDirectorySecurity(CConfig& config, CXMLElement* root, CLog* log);
