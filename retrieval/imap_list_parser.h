// Reads one LIST, XLIST or LSUB line of an IMAP server into a folder name
// and its flags: the attributes in parentheses as bits and special-use
// kind, the name unquoted and decoded from modified UTF-7 to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The flag bits and kind of one attribute ("\HasNoChildren" without its
// backslash; any case); 0 for an attribute this client does not know.
int32_t ListAttributeFlags(std::string_view attribute);
// The kind bits that a folder name of its own carries ("[Gmail]/Spam"
// and its siblings by prefix, "Inbox" as the whole name; any case), or 0.
int32_t FolderNameKind(std::string_view name);
// One line's tokens (CIMAPScanner::ReadLine): true for a LIST, XLIST or
// LSUB line with a name, giving the name and its flags (0x1 for LSUB). A
// folder gets one special-use kind: the first attribute's, else its
// name's.
bool ParseListLine(const std::vector<std::string_view>& tokens, std::string& name, int32_t& flags);
