/*
 * Makes one connection attempt with a temporary mailbox object and reports the outcome twice, to
 * the log and to standard error, with the same text and number. The number is also the return
 * value, and the password is not printed.
 */
#include "archive/exchange/exoledb_tool.h"

#include "archive/exchange/exoledb_mailbox.h"
#include "core/logs/log.h"

#include <cstdio>

int TestExOLEDB(const std::string& user, const std::string& password, const std::string& mailboxAddress)
{
    CLog log("exole", 0, 1, 1);
    log.SetLevel(kLogDebug);
    CExOLEDBMailbox mailbox;
    std::string errorText;
    // There is no store to connect to here: Connect says so.
    int result = mailbox.Connect(user, password, mailboxAddress, &errorText);
    log.Printf(kLogError, kLogCritical, "ExOleDB Connect Error: %s %ld", errorText.c_str(), static_cast<long>(result));
    fprintf(stderr, "ExOleDB Connect Error: %s %ld\n", errorText.c_str(), static_cast<long>(result));
    return result;
}
