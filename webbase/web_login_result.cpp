// The login page's messages.
#include "webbase/web_login_result.h"

// Turns a login result into the fixed English text the login page shows, through a single switch;
// each answer is a string literal, so a caller never gets null and never frees it.
const char* WebLoginMessage(int result)
{
    switch (result) {
    case kWebLoginOk:
    case kWebLoginNoCredentials:
        return "";
    case kWebLoginWrongPasswordCaps:
        return "The password specified is incorrect. Is capslock on?";
    case kWebLoginWrongPassword:
        return "The password specified is incorrect.";
    case kWebLoginNoSuchUser:
        return "The user specified does not exist.";
    case kWebLoginSessionInvalid:
        return "The session is invalid or has expired.";
    case kWebLoginThrottled:
        return "Too many failed logins from this address; try again later.";
    case kWebLoginNeedsSecureConnection:
        return "A password is taken only over HTTPS (or from this machine).";
    // Both password reminder results (-7 and -8) have no case of their own and get this text too.
    default:
        return "An unknown error ocurred with the login.";
    }
}
