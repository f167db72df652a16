// The Exchange access of this platform, which has no Exchange, ADSI or
// PowerShell: every operation fails with "not available on this platform".
#pragma once

#include "mailcore/exchange/exchange_access.h"

// Being inline, the text is one object shared by the sources that include this header.
// NotAvailable copies it into the caller's error string.
inline constexpr char kExchangeNotAvailable[] = "Exchange is not available on this platform";

// Holds no state, so the calls need no particular order and Load prepares nothing. On failure only
// error is written; the other output parameters keep what the caller put there, so callers must
// initialise them before the call.
class CUnavailableExchangeAccess : public CExchangeAccess {
public:
    int Load(std::string& error) override;
    int GetServerVersion(const ExchangeTarget& target, std::string& versionText, int32_t* version,
                         std::string& error) override;
    int GetSmartHost(const ExchangeTarget& target, int32_t version, int32_t* type, std::string& host,
                     std::string& error) override;
    int SetSmartHost(const ExchangeTarget& target, int32_t version, const std::string& host,
                     std::string& error) override;
    int GetBindings(const ExchangeTarget& target, int32_t version, std::vector<std::string>& bindings,
                    std::string& error) override;
    int SetBindings(const ExchangeTarget& target, int32_t version, const std::string& bindings,
                    std::string& error) override;
    // Differs from the other operations in having no error text: it returns kExchangeUnknown for
    // whatever text it is given.
    int32_t VersionFromSerial(const std::string& versionText) override;
    int DetectInstalledVersion(int32_t* version, std::string& error) override;
    int SetAnonymousRelay(int32_t version, bool add, const std::string& pattern, std::string& output,
                          std::string& error) override;
};
