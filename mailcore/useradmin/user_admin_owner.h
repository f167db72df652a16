// What the user administration needs from the application that owns the
// user database: the notifications that keep addresses and components in
// step with written users, and the local addresses it lists.
#pragma once

#include <string>

class CUserRecord;

class CUserAdminOwner {
public:
    virtual ~CUserAdminOwner() = default;
    // A user was written; isNew for one just created.
    virtual void OnUserChanged(CUserRecord* user, bool isNew) = 0;
    // An active user is about to be disabled.
    virtual void OnUserRemoved(CUserRecord* user) = 0;
    // Appends every local address, each followed by separator.
    virtual void AppendLocalAddresses(std::string& text, const char* separator) = 0;
};
