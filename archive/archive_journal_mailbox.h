// Pointing Exchange's journaling at the archive (EXCHANGEJOURNALENABLE):
// on an Exchange before 2007 the journal recipient of the mailbox databases
// is read from the directory and, unless envelope journaling already names
// a recipient (whose address is then looked up), written: the one found
// again, else the mailbox the request names. Directory work blocks, so it
// runs on a worker thread.
#pragma once

#include "users/directory/ldap_directory.h"

#include <cstdint>
#include <string>

class CLog;

struct JournalMailboxRequest {
    std::string machine;
    std::string administrator;  // '/' turned into '\'
    std::string password;       // decrypted
    int index = -1;             // the server ("instance"); -1: this machine's
    std::string mailbox;        // "exchangejournalmailbox"
};

// The answer text: "Success", "Exchange not detected on this machine", or
// the failure's text (also logged, Error, Critical). log (a locked log, may
// be null) gets the lines of the look-up.
std::string EnableJournalMailbox(const JournalMailboxRequest& request, const LdapSecurity& security, CLog* log);
