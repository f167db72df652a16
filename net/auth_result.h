// Result codes and mechanism flags shared by every authentication exchange.
#pragma once

enum : int {
    kAuthOk = 0,
    kAuthError = -1,
    kAuthContinue = -2,
    kAuthUninitialized = -3,
    kAuthBadParameter = -4,
    kAuthUserNotFound = -5,
    kAuthBadPassword = -6,
    kAuthBadProtocol = -7,
    kAuthNotImplemented = -8,
    kAuthNoMemory = -9,
};

enum : int {
    kAuthMechPlain = 1,
    kAuthMechCramMD5 = 2,
    kAuthMechLogin = 4,
    kAuthMechNTLM = 8,
    kAuthMechDigestMD5 = 2048,
    kAuthMechKerberosV4 = 4096,
};

// "Authenticated", "Error", ... for the codes above; "Unknown" for others.
const char* AuthResultText(int code);
// The mechanism's name for one flag; null for anything else.
const char* AuthMechName(int flag);
// The flag of a mechanism name (compared without case); 0 for an unknown or
// empty name.
int AuthMechFromName(const char* name);
