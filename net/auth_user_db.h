// What the authentication layer asks of the user database: finding a user,
// checking a password and releasing a user record. The user database proper
// lives in a higher library and implements CUserDB; CUser is the record it
// fills.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/containers/named_list.h"

#include <cstdint>
#include <string>

class CUser {
public:
    CUser();
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;
    virtual ~CUser();

    // Empties every field.
    virtual void Clear();
    // A named user setting ("" when the user has none).
    virtual const char* GetSetting(const char* name) const;
    virtual void SetSetting(const char* name, const char* value);
    // Dotted address and time of the last login.
    virtual void SetIPText(const char* address);
    virtual void SetLoginTime(int64_t time);
    // The dotted address of the last login ("" or "0.0.0.0" when none).
    virtual std::string GetIPText() const;

    const char* GetName() const { return name.data ? name.data : ""; }
    // The stored password as text ("" when none is stored, as for users
    // checked by their directory).
    const char* GetPassword() const { return password.data ? password.data : ""; }

    CStr name;
    CStr password;
    CStr ipText;
    int64_t loginTime = 0;

private:
    void ClearSettings();

    CNamedList settings_;
};

class CUserDB {
public:
    enum : int { kFound = 0, kEmptyName = -1, kNotFound = -3, kDatabaseError = -10 };

    virtual ~CUserDB() = default;

    // Finds a user by name or address and loads it into *user (cleared
    // first), or into a new record when *user is null; flags 1 finds active
    // users only. kFound, kNotFound, kDatabaseError or kEmptyName.
    virtual int FindUser(const char* name, CUser** user, int flags) = 0;
    // The first user one of whose addresses (primary and aliases, spam
    // aliases too when asked), taken as a wildcard pattern, matches address;
    // flagMask above 0 also requires a shared flag bit. Loaded as FindUser
    // does. A database that keeps no addresses answers kNotFound.
    virtual int FindUserByPattern(const char* address, CUser** user, bool activeOnly, bool withSpamAliases,
                                  int32_t flagMask);
    // Checks a password (directory users through their directory); 0 when it
    // is accepted. text and code may receive the reason of a refusal.
    virtual int Authenticate(const char* user, const char* password, CBinStr* text, int* code) = 0;
    // Deletes the record and sets the pointer to null.
    virtual void DeleteRecord(CUser** user);
};
