// Credentials a client presents: mechanism flag, flags, user, password and
// domain (the authentication name when set).
#pragma once

#include "foundation/text/sz_buf.h"

class CAuthInfo {
public:
    int mechanism = 0;
    int flags = 0;
    CSZBuf user;
    CSZBuf password;
    CSZBuf domain;

    // Stores all five (null texts clear); 1 when any of them changed, else 0.
    int Set(int mechanism, const char* user, const char* password, int flags, const char* domain);
    // Set with other's values and other's authentication name as domain.
    int Copy(const CAuthInfo& other);
    // The domain when it is not empty, otherwise the user.
    const char* GetAuthName() const;
};
