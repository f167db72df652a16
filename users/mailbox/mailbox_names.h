// Names and paths of the per-user mail store: which domain and user names
// may name a mailbox directory, and where that directory lies.
#pragma once

#include <string>

// True when a domain or user name may become part of a mailbox path: not
// empty, not "." or "..", and free of '/', '\', ':' and control characters
// (NUL included). The names come from mail addresses, so anything else could
// reach outside the mail root.
bool IsSafeMailboxName(const std::string& name);
// The mailbox directory of a user: root (ending in '/'), the domain, '/',
// the first character of the user name, '/', the user name, all lower-cased,
// and a trailing '/'. Empty when either name is not safe.
std::string BuildMailboxPath(const std::string& root, const std::string& domain, const std::string& user);
// The key of a mailbox in the mail root's table: domain, ':', user name.
std::string MakeMailboxKey(const std::string& domain, const std::string& user);
// Writes text as the whole new content of path through a temporary file in
// the same folder renamed over it (an empty text gives an empty file).
// false when the write or the rename failed; the old file is then unchanged.
bool WriteMailboxFile(const std::string& path, const std::string& text);
