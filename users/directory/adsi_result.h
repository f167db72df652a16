// Result codes of the directory operations (ADSIResultText gives their
// texts) and the HRESULT values the directory access reports beside them,
// the LDAP result codes mapped onto them in one place.
#pragma once

#include <cstdint>
#include <string>

// Results of the directory operations.
enum ADSIResult : int {
    kADSIOk = 0,
    kADSIError = -1,
    kADSINotPresent = -2,
    kADSIAttributeNotFound = -3,
    kADSIBindFailed = -4,
    kADSISearchFailed = -5,
    kADSINotImplemented = -6,
    kADSIUserRefused = -7,
    kADSIAdminRefused = -8,
    kADSIServerDown = -9,
    kADSIBadParameter = -10,
    kADSIMissingDomain = -11,
    kADSIMultipleServers = -12,  // has no text of its own
    kADSIInvalidPath = -13,
};

// Results of the LDAP connection's own steps (CLdapDirectory), and of the
// directory's name look-ups.
enum : int {
    kLdapOk = 0,
    kLdapFailed = -1,          // refused, failed or unanswered; the reason is given beside
    kLdapNoHost = -3,          // no host to connect to
    kDirectoryNoIndex = -1,    // a name look-up that finds none
};

// The text of a directory result; "Unknown" for any other code.
const char* ADSIResultText(int code);

// An HRESULT as the directory access reports it.
using HResult = uint32_t;

inline constexpr HResult kHrOk = 0;
inline constexpr HResult kHrNoMoreRows = 0x00005012;          // the row walk's end
inline constexpr HResult kHrBadPathname = 0x80005000;         // not an LDAP path
inline constexpr HResult kHrPropertyNotFound = 0x8000500D;    // the object has no such attribute
inline constexpr HResult kHrColumnNotSet = 0x80005010;        // the row has no such attribute
inline constexpr HResult kHrInvalidArgument = 0x80070057;
inline constexpr HResult kHrAccessDenied = 0x80070005;
inline constexpr HResult kHrLogonFailure = 0x8007052E;        // credentials refused
inline constexpr HResult kHrOperationsError = 0x80072020;
inline constexpr HResult kHrMissingDomainPart = 0x8007202A;
inline constexpr HResult kHrConstraintViolation = 0x8007202F;
inline constexpr HResult kHrNoSuchObject = 0x80072030;
inline constexpr HResult kHrServerDown = 0x8007203A;          // unreachable, or no TLS
inline constexpr HResult kHrObjectExists = 0x80071392;

inline bool HrFailed(HResult result)
{
    return (result & 0x80000000u) != 0;
}

// The HRESULT of an LDAP result code (0 success, negative: the client
// library's own codes).
HResult HResultFromLdap(int ldapCode);

// The name of an ADSI error code, else the text of the directory HRESULTs
// above that have one ("Invalid login username or password" …), else
// "Unknown".
std::string ADSIErrorText(HResult result);
