// What the SMTP server offers the mail server application: the user names
// of its own configuration, the list of local users it accepts, and the
// product texts of its greeting; named as the server's ServerUsers role.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CServerUsers {
public:
    virtual ~CServerUsers() = default;
    // The user names configured for the server (may be empty).
    virtual std::vector<std::string> ConfiguredUsers() = 0;
    // Replaces the server's list of local users.
    virtual void SetUsers(std::vector<std::string> users) = 0;
    // The product name and version the server names itself with.
    virtual void SetProductText(const char* productName, const char* version) = 0;
};
