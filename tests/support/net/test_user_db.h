// A user database held in memory for the authentication tests.
#pragma once

#include "net/auth_user_db.h"

#include <map>
#include <string>

// Answers user lookups and password checks from one in-memory map that a test fills beforehand,
// either through Add or by writing the entries directly.
struct TestUser {
    std::string password;   // the stored password ("" for a directory user)
    std::string directory;  // the password its directory accepts, when any
    std::string precompute; // the CRAM-MD5-PRECOMPUTE setting
};

class TestUserDB : public CUserDB {
public:
    std::map<std::string, TestUser> users;
    int lookups = 0;

    // Adding a name again replaces its password only; directory and precompute keep their values.
    void Add(const std::string& name, const std::string& password) { users[name].password = password; }

    int FindUser(const char* name, CUser** user, int) override
    {
        // Counted before the name is checked, so empty and unknown names count too; Authenticate
        // leaves the count alone.
        ++lookups;
        if (!name || !*name)
            return kEmptyName;
        auto found = users.find(name);
        if (found == users.end())
            return kNotFound;
        // A caller's own object is refilled; one is allocated only when *user is null, and no
        // pointer to it is kept here.
        if (!*user)
            *user = new CUser();
        (*user)->Clear();
        (*user)->name.Set(static_cast<int32_t>(found->first.size()), found->first.data());
        (*user)->password.Set(static_cast<int32_t>(found->second.password.size()), found->second.password.data());
        if (!found->second.precompute.empty())
            (*user)->SetSetting("CRAM-MD5-PRECOMPUTE", found->second.precompute.c_str());
        return kFound;
    }

    int Authenticate(const char* name, const char* password, CBinStr*, int*) override
    {
        auto found = users.find(name ? name : "");
        if (found == users.end() || !password)
            return -1;
        const TestUser& user = found->second;
        // The directory password counts only when the stored one is empty: with "" and "x", "x"
        // passes. With both empty, even "" is refused.
        const std::string& accepted = user.password.empty() ? user.directory : user.password;
        return !accepted.empty() && accepted == password ? 0 : -1;
    }
};
