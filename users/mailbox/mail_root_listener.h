// What the owner of a mail root may be told: changes to a mailbox's address
// book, and the end of the root.
#pragma once

#include <cstdint>
#include <string>

class CMailRoot;
class CUserMailbox;

class CMailRootListener {
public:
    virtual ~CMailRootListener() = default;

    // An address-book entry of mailbox (whose address is mailboxAddress,
    // user '@' domain) was added (1), changed (2) or deleted (3); flag is 1.
    // The answer is handed back to the mailbox's caller.
    virtual int32_t AddressChanged(int32_t kind, int32_t flag, const std::string& mailboxAddress,
                                   CUserMailbox& mailbox, const std::string& email) = 0;
    // The root is being destroyed; it is not used afterwards.
    virtual void RootDestroyed(CMailRoot& root) = 0;
};
