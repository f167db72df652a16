// The Exchange store access test behind "-exoledb -a <user> -p <password>
// -e <mailbox address>": it connects to the mailbox and lists its folders
// and messages, logging to the log "exole" at level Debug.
#pragma once

#include <string>

// The Connect result (there is no Exchange store here, so a failure),
// its text also written to standard error.
int TestExOLEDB(const std::string& user, const std::string& password, const std::string& mailboxAddress);
