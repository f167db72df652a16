// The Exchange organisation as this machine knows it: the installed
// release from the registry store, the rest from the directory (LDAP,
// secured as the directory settings say).
#pragma once

#include "archive/exchange/exchange_organisation.h"
#include "platform/registry_key.h"

class CDirectoryExchangeOrganisation : public CExchangeOrganisation {
public:
    explicit CDirectoryExchangeOrganisation(LdapSecurity security = {},
                                            std::string registryStore = CRegistryKey::kDefaultStore)
        : security_(std::move(security)), registryStore_(std::move(registryStore))
    {
    }

    int DetectVersion(int32_t* version) override;
    // The first mailbox database with a recipient, of the server chosen as
    // the configuration does (this machine's, or the only one).
    int JournalRecipient(const ExchangeDirectory& directory, std::string* dn, long* heuristics,
                         std::string* error) override;
    int MailByDN(const ExchangeDirectory& directory, const std::string& dn, std::string* mail,
                 HResult* result) override;
    int MailboxAddresses(const ExchangeDirectory& directory, std::vector<std::string>* addresses,
                         HResult* result) override;

private:
    LdapSecurity security_;
    std::string registryStore_;
};
