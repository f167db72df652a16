/*
 * Keeps one directory user's names, aliases and attributes, and converts directory text to mail
 * addresses and back. Raw alias values pass through CleanDirectoryAddress and a validity check
 * before AddAlias drops repeats. MakeDirectoryDN and DirectoryDNToAddress go in opposite
 * directions between a user with a domain and a CN/DC name.
 */
#include "users/directory/directory_user.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/string_trim.h"
#include "message/email_address.h"

#include <strings.h>

CDirectoryUser::CDirectoryUser(std::string userName_, std::string fullName_, std::string dn_,
                               std::string description_, std::string email_)
    : userName(std::move(userName_)),
      fullName(std::move(fullName_)),
      description(std::move(description_)),
      dn(std::move(dn_)),
      email(std::move(email_))
{
}

CDirectoryUser::~CDirectoryUser() = default;

const char* CDirectoryUser::GetAlias(int index) const
{
    // The pointer belongs to the alias string, so it must not be kept across a change to the list.
    return index >= 0 && index < GetAliasCount() ? aliases[index].c_str() : nullptr;
}

void CDirectoryUser::AddAlias(const std::string& address)
{
    // Addresses differing only in case count as one, and the spelling that came first stays.
    for (const std::string& alias : aliases) {
        if (strcasecmp(alias.c_str(), address.c_str()) == 0)
            return;
    }
    aliases.push_back(address);
}

void CDirectoryUser::AddAliases(const std::vector<std::string>& values)
{
    for (const std::string& value : values) {
        std::string address = CleanDirectoryAddress(value);
        CStr text(address.c_str());
        // A value that fails is skipped without notice, and the rest still go in.
        if (address.find_first_of(" <>,;\"") != std::string::npos || !IsValidAddressStr(text, false))
            continue;
        AddAlias(address);
    }
}

void CDirectoryUser::SetAttribute(const std::string& name, const std::string& value)
{
    attributes.Append(name, value);
}

std::string CleanDirectoryAddress(const std::string& text)
{
    std::string value = text;
    if (value.size() >= 5 && strncasecmp(value.c_str(), "smtp:", 5) == 0)
        value.erase(0, 5);
    if (value.size() >= 4 && strncasecmp(value.c_str(), "sip:", 4) == 0)
        value.erase(0, 4);
    return std::string(TrimmedView(value));
}

// "joe" and "example.com" give "CN=joe,DC=example,DC=com"; a domain without a dot adds no DC part,
// so "corp" gives just "CN=joe".
std::string MakeDirectoryDN(const std::string& user, const std::string& domain)
{
    if (user.empty() || domain.empty())
        return {};
    std::string dn = "CN=" + user;
    if (domain.find('.') == std::string::npos)
        return dn;
    size_t start = 0;
    while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        dn += ",DC=" + domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return dn;
}

namespace {

// The value after "mark" (any case) at or after from, up to a separator.
std::string DnPartValue(const std::string& dn, const char* mark, size_t* from)
{
    // mark has to be three characters long, as the 3 is fixed here. On a match *from moves to the
    // end of the value, so the next call goes on from there; npos tells a missing part from an
    // empty one.
    for (size_t i = *from; i + 3 <= dn.size(); i++) {
        if (AsciiEqualNoCase(dn.c_str() + i, mark, 3)) {
            size_t start = i + 3;
            size_t end = dn.find_first_of(", /\\", start);
            *from = end == std::string::npos ? dn.size() : end;
            return dn.substr(start, *from - start);
        }
    }
    *from = std::string::npos;
    return {};
}

}  // namespace

bool DirectoryDNToAddress(const std::string& dn, std::string* address)
{
    size_t at = 0;
    std::string user = DnPartValue(dn, "CN=", &at);
    if (at == std::string::npos)
        return false;
    std::string domain;
    bool anyDc = false;
    for (size_t from = 0;;) {
        std::string part = DnPartValue(dn, "DC=", &from);
        if (from == std::string::npos)
            break;
        anyDc = true;
        domain += (domain.empty() ? "" : ".") + part;
    }
    if (!anyDc)
        return false;
    *address = user + "@" + domain;
    return true;
}
