// What the Exchange import asks of the Exchange organisation beside the
// store and the shell: whether and which Exchange is installed here, the
// journal recipient of its mailbox databases, a directory object's mail
// address by its DN, and the addresses of every mailbox.
// CDirectoryExchangeOrganisation answers from the registry store and the
// directory; tests give organisations of their own.
#pragma once

#include "mailcore/exchange/exchange_config.h"

#include <cstdint>
#include <string>
#include <vector>

class CExchangeOrganisation {
public:
    virtual ~CExchangeOrganisation() = default;

    // 1 when Exchange is installed on this machine, with its release
    // (ExchangeVersion) in *version when recognised (else left alone);
    // 0 when not.
    virtual int DetectVersion(int32_t* version) = 0;
    // The DN of the journal recipient (empty when journaling is not set up)
    // and the organisation's heuristics: 0, else an ADSIResult with error
    // saying why.
    virtual int JournalRecipient(const ExchangeDirectory& directory, std::string* dn, long* heuristics,
                                 std::string* error) = 0;
    // The mail address of the object whose DN is dn (*mail unchanged when
    // none has it): 0, else an ADSIResult with the HRESULT in *result.
    virtual int MailByDN(const ExchangeDirectory& directory, const std::string& dn, std::string* mail,
                         HResult* result) = 0;
    // Appends the address of every mailbox: 0, else an ADSIResult.
    virtual int MailboxAddresses(const ExchangeDirectory& directory, std::vector<std::string>* addresses,
                                 HResult* result) = 0;
};
