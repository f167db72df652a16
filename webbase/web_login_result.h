// The results of finding a request's web session or logging it in, which
// the login page turns into its message.
#pragma once

enum WebLoginResult : int {
    kWebLoginOk = 0,                 // logged in, or the session was found
    kWebLoginNoCredentials = -2,     // nothing named a session or a user
    kWebLoginSessionInvalid = -3,    // the named session is unknown or expired
    kWebLoginNoSuchUser = -4,        // kept for the login templates' option order; never answered
    kWebLoginWrongPassword = -5,     // unknown user or wrong password
    kWebLoginWrongPasswordCaps = -6, // as -5, and the password does not begin with a lower-case letter
    kWebLoginReadviseSent = -7,      // a page's password reminder went out
    kWebLoginReadviseUnsupported = -8,
    kWebLoginThrottled = -9,         // too many failed logins from the client's address
    kWebLoginNeedsSecureConnection = -10,  // a password sent over plain HTTP from another machine
};

// The built-in login page's message for result; "" for none.
const char* WebLoginMessage(int result);
