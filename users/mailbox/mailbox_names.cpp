/*
 * Checks the names that become directories, builds paths and table keys from them, and picks the
 * writer for the mailbox's small files.
 */
#include "users/mailbox/mailbox_names.h"

#include "foundation/files/atomic_file.h"
#include "foundation/files/file_replace.h"
#include "foundation/text/ascii_case.h"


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
    const std::string lowerDomain = AsciiLowerCopy(domain);
    const std::string lowerUser = AsciiLowerCopy(user);
    std::string path = root;
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Root "/mail", domain "Example.org" and user "Bob" give "/mail/example.org/b/bob/". The check
    // above ensures that there is a first character to take.
    return path + lowerDomain + '/' + lowerUser[0] + '/' + lowerUser + '/';
}

std::string MakeMailboxKey(const std::string& domain, const std::string& user)
{
    // Case is kept as given, unlike in the path, so callers must use one spelling per mailbox.
    return domain + ':' + user;
}

bool WriteMailboxFile(const std::string& path, const std::string& text)
{
    // Only a result above 0 counts as success here, so an empty text takes the other writer.
    if (!text.empty())
        return WriteFileReplace(path.c_str(), static_cast<int32_t>(text.size()), text.data()) > 0;
    return WriteFileAtomic(path, text, 0644);
}
