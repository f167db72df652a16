// The names of maildir folders: which folders of a maildir tree hold
// messages, and the mailbox folder name a maildir folder stands for
// ("cur" and "new" of the root are the inbox, ".Sent" the sent items,
// ".Work.Projects" the folder "Work/Projects"). Paths may be written with
// "/" or "\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Flags of MailDirIsMessageFolder.
enum : int32_t {
    kMailDirTakeNew = 128,  // "new" folders hold messages to take
};

// 1 when relativePath is a "cur" folder (the path is "cur", ends in "/cur"
// or "/cur/", or begins with "cur/"); the same for "new" when flags holds
// kMailDirTakeNew; else 0. Compared case-sensitively.
int MailDirIsMessageFolder(std::string_view relativePath, int32_t flags);

// The folder name of a maildir folder's path relative to the maildir root:
// a leading "." goes, then a trailing "/cur", "/cur/", "/new" and "/new/"
// (each once); the root's own "cur" and "new" are the inbox; otherwise
// dots and backslashes separate levels with "/", doubled separators are
// merged and trimmed at both ends. "Maildir" (any case) and an empty name
// become "Inbox", "Sent" (any case) "Sent Items".
std::string MailDirFolderName(std::string_view relativePath);

// Whether a file of a maildir folder is a maildir program's own data, never
// a message: its name begins (any case) with "courierimap", "maildir" or
// "sqwebmail".
bool IsMailDirMetadataFile(std::string_view fileName);

// The unique part of a maildir message file's name, which stays while mail
// programs move the file from "new" to "cur" and change its flags: the name
// before its ":2," info, or the whole name when it has none.
std::string_view MailDirUniqueName(std::string_view fileName);
