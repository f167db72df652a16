#include "users/mailbox/mailbox_names.h"

#include "foundation/files/atomic_file.h"
#include "foundation/files/file_replace.h"

#include <cctype>

bool IsSafeMailboxName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

std::string BuildMailboxPath(const std::string& root, const std::string& domain, const std::string& user)
{
    if (!IsSafeMailboxName(domain) || !IsSafeMailboxName(user))
        return std::string();
    std::string lowerDomain = domain;
    std::string lowerUser = user;
    for (char& c : lowerDomain)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerUser)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string path = root;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + lowerDomain + '/' + lowerUser[0] + '/' + lowerUser + '/';
}

std::string MakeMailboxKey(const std::string& domain, const std::string& user)
{
    return domain + ':' + user;
}

bool WriteMailboxFile(const std::string& path, const std::string& text)
{
    if (!text.empty())
        return WriteFileReplace(path.c_str(), static_cast<int32_t>(text.size()), text.data()) > 0;
    return WriteFileAtomic(path, text, 0644);
}
