/*
 * Adapts CExOLEDBMailbox to the store interface: it empties the caller's connection, lets a
 * temporary mailbox object judge the address and write the failure text, and translates the result
 * into the store's own codes.
 */
#include "archive/exchange/exoledb_store.h"

#include "archive/exchange/exoledb_mailbox.h"

int CExOLEDBStore::Connect(const std::string& user, const std::string& password, const std::string& mailboxAddress,
                           std::unique_ptr<CExchangeMailboxConnection>& connection, std::string& errorText)
{
    connection.reset();
    CExOLEDBMailbox mailbox;
    const int result = mailbox.Connect(user, password, mailboxAddress, &errorText);
    return result == -8 ? kStoreNoMailbox : kStoreRefused;
}
