// One user listed from a directory: names, DN, address, aliases and the
// extra attributes the caller asked for.
#pragma once

#include "users/directory/name_value_list.h"

#include <memory>
#include <string>
#include <vector>

class CDirectoryUser {
public:
    CDirectoryUser(std::string userName, std::string fullName, std::string dn, std::string description,
                   std::string email);
    virtual ~CDirectoryUser();

    int GetAliasCount() const { return static_cast<int>(aliases.size()); }
    // Null out of range.
    const char* GetAlias(int index) const;
    // Appended unless an equal alias (any case) is already there.
    void AddAlias(const std::string& address);
    // Each value cleaned of "smtp:"/"sip:" and blanks, and added when it is
    // a valid address with exactly one "@".
    void AddAliases(const std::vector<std::string>& values);
    // Appends a pair; earlier pairs of the same name stay.
    void SetAttribute(const std::string& name, const std::string& value);

    std::string userName, fullName, description, dn, email;
    std::vector<std::string> aliases;
    CNameValueList attributes;
};

// The owning list of directory users that listings fill.
using CDirectoryUserList = std::vector<std::unique_ptr<CDirectoryUser>>;

// A leading "smtp:" and then a leading "sip:" removed (any case, once each),
// then blanks, tabs, CR and LF trimmed at both ends.
std::string CleanDirectoryAddress(const std::string& text);
// "CN=user,DC=part,DC=part" for user and a dotted domain; "" when either is
// empty. A domain without a dot adds no DC part.
std::string MakeDirectoryDN(const std::string& user, const std::string& domain);
// user@dc.dc from a DN's CN and DC parts; false without both.
bool DirectoryDNToAddress(const std::string& dn, std::string* address);
