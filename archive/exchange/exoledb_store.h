// The Exchange store of this platform, which has no Exchange: every
// connection fails as CExOLEDBMailbox::Connect says.
#pragma once

#include "archive/exchange/exchange_store.h"

class CExOLEDBStore : public CExchangeStore {
public:
    // kStoreNoMailbox ("No mailbox specified") or kStoreRefused with the
    // mailbox's failure text; never a connection.
    int Connect(const std::string& user, const std::string& password, const std::string& mailboxAddress,
                std::unique_ptr<CExchangeMailboxConnection>& connection, std::string& errorText) override;
};
