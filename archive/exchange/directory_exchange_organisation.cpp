/*
 * Answers questions about the Exchange organisation from the registry store and the directory.
 * Each directory query builds and loads its own CExchangeConfig or CADSI, so calls share only
 * security_ and registryStore_.
 */
#include "archive/exchange/directory_exchange_organisation.h"

#include "users/directory/ad_users.h"

int CDirectoryExchangeOrganisation::DetectVersion(int32_t* version)
{
    // The null argument means no trace of the lookup is collected.
    return GetExchangeVersion(version, nullptr, registryStore_);
}

int CDirectoryExchangeOrganisation::JournalRecipient(const ExchangeDirectory& directory, std::string* dn,
                                                     long* heuristics, std::string* error)
{
    CExchangeConfig config(security_);
    config.Load();
    // The -1 names no particular server and leaves the choice to the configuration.
    return config.GetJournalRecipient(directory, -1, dn, heuristics, error);
}

int CDirectoryExchangeOrganisation::MailByDN(const ExchangeDirectory& directory, const std::string& dn,
                                             std::string* mail, HResult* result)
{
    // Lives for this one lookup, and Load comes before its use.
    CADSI adsi(security_);
    adsi.Load();
    return FindMailByDN(adsi, directory.domain, directory.host, directory.user, directory.password, dn, mail, result);
}

int CDirectoryExchangeOrganisation::MailboxAddresses(const ExchangeDirectory& directory,
                                                     std::vector<std::string>* addresses, HResult* result)
{
    CADSI adsi(security_);
    adsi.Load();
    return ListMailboxAddresses(adsi, directory.domain, directory.host, directory.user, directory.password,
                                addresses, result);
}
