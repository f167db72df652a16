/*
 * Translates result codes: LDAP codes into the HRESULTs of the directory access, and both result
 * families into text for people. The functions keep no state and each ends in a default, so an
 * unlisted code still gets an answer. The LDAP mapping joins several codes into one HRESULT, so
 * the original code cannot be recovered from it.
 */
#include "users/directory/adsi_result.h"

#include <ldap.h>

const char* ADSIResultText(int code)
{
    switch (code) {
    case kADSIOk:
        return "Success";
    case kADSIError:
        return "Error";
    case kADSINotPresent:
        return "Required data not present";
    case kADSIAttributeNotFound:
        return "Attribute not found";
    case kADSIBindFailed:
        return "Object bind failure: specify username as domain\\user";
    case kADSISearchFailed:
        return "Search failure";
    case kADSINotImplemented:
        return "Not implemented";
    case kADSIUserRefused:
        return "User logon failure";
    case kADSIAdminRefused:
        return "Administrator logon failure: check username and password";
    case kADSIServerDown:
        return "Server not operational/unreachable";
    case kADSIBadParameter:
        return "Bad Parameter";
    case kADSIMissingDomain:
        return "Missing required domain part of logon user: specify Domain\\Username";
    case kADSIInvalidPath:
        return "Invalid LDAP path: try a different hostname or IP for Active Directory";
    default:
        return "Unknown";
    }
}

// Codes raised by the client library and codes sent by the server meet here: a lost connection and
// a server answering busy both become kHrServerDown. CADSISearch::FetchPage therefore looks at the
// raw code for its retries before calling this.
HResult HResultFromLdap(int ldapCode)
{
    switch (ldapCode) {
    case LDAP_SUCCESS:
        return kHrOk;
    case LDAP_INVALID_CREDENTIALS:
        return kHrLogonFailure;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY:
        return kHrServerDown;
    case LDAP_INVALID_DN_SYNTAX:
        return kHrBadPathname;
    case LDAP_NO_SUCH_OBJECT:
        return kHrNoSuchObject;
    case LDAP_NO_SUCH_ATTRIBUTE:
    case LDAP_UNDEFINED_TYPE:
        return kHrPropertyNotFound;
    case LDAP_INSUFFICIENT_ACCESS:
        return kHrAccessDenied;
    case LDAP_CONSTRAINT_VIOLATION:
    case LDAP_OBJECT_CLASS_VIOLATION:
        return kHrConstraintViolation;
    case LDAP_ALREADY_EXISTS:
        return kHrObjectExists;
    case LDAP_PARAM_ERROR:
    case LDAP_FILTER_ERROR:
        return kHrInvalidArgument;
    default:
        return kHrOperationsError;
    }
}

std::string ADSIErrorText(HResult result)
{
    // Entry i belongs to 0x80005000 + i, so the 17 names must keep their order and number to match
    // the range test below.
    static const char* const kNames[] = {
        "E_ADS_BAD_PATHNAME",          "E_ADS_INVALID_DOMAIN_OBJECT", "E_ADS_INVALID_USER_OBJECT",
        "E_ADS_INVALID_COMPUTER_OBJECT", "E_ADS_UNKNOWN_OBJECT",      "E_ADS_PROPERTY_NOT_SET",
        "E_ADS_PROPERTY_NOT_SUPPORTED", "E_ADS_PROPERTY_INVALID",     "E_ADS_BAD_PARAMETER",
        "E_ADS_OBJECT_UNBOUND",        "E_ADS_PROPERTY_NOT_MODIFIED", "E_ADS_PROPERTY_MODIFIED",
        "E_ADS_CANT_CONVERT_DATATYPE", "E_ADS_PROPERTY_NOT_FOUND",    "E_ADS_OBJECT_EXISTS",
        "E_ADS_SCHEMA_VIOLATION",      "E_ADS_COLUMN_NOT_SET",
    };
    // The index is the distance from 0x80005000: 0x8000500D gives 13, E_ADS_PROPERTY_NOT_FOUND.
    // The mask is only a first sieve; kHrObjectExists (0x80071392) passes it too, matches neither
    // test and falls through to the switch.
    if (result & 0x5000) {
        if (result >= 0x80005000 && result <= 0x80005010)
            return kNames[result - 0x80005000];
        if (result == 0x80005014)
            return "E_ADS_INVALID_FILTER";
    }
    // A missing domain part shares the text of a refused logon; kHrAccessDenied and
    // kHrNoSuchObject have no case and come out as "Unknown".
    switch (result) {
    case kHrInvalidArgument:
        return "Missing login";
    case kHrLogonFailure:
    case kHrMissingDomainPart:
        return "Invalid login username or password";
    case kHrOperationsError:
        return "Operation error occurred. Permissions?";
    case kHrConstraintViolation:
        return "Constraint violation";
    case kHrServerDown:
        return "Server not operational/unreachable";
    default:
        return "Unknown";
    }
}
