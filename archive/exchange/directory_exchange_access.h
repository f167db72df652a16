// The Exchange access of this platform: the Exchange settings in the
// directory (mailcore/exchange/exchange_config.h, over LDAP) and the
// version detection from the registry store; the anonymous relay rights,
// which need the Exchange Management Shell, are not available here.
#pragma once

#include "mailcore/exchange/exchange_access.h"
#include "mailcore/exchange/exchange_config.h"

#include <memory>

class CDirectoryExchangeAccess : public CExchangeAccess {
public:
    // Directory connections are secured as security says.
    explicit CDirectoryExchangeAccess(LdapSecurity security = {}) : config_(std::move(security)) {}

    // The target's machine is the directory host, its account and password
    // those of the binds, its Exchange instance the server index.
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
    int32_t VersionFromSerial(const std::string& versionText) override;
    int DetectInstalledVersion(int32_t* version, std::string& error) override;
    int SetAnonymousRelay(int32_t version, bool add, const std::string& pattern, std::string& output,
                          std::string& error) override;

private:
    CExchangeConfig config_;
};

// The maker the application puts in its component factory.
std::unique_ptr<CExchangeAccess> MakeDirectoryExchangeAccess();
