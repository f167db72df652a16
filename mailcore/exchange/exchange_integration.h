// Putting this server in front of an Exchange server: checking the
// Exchange SMTP settings against the wanted receive binding and smart
// host, applying them with a one-time backup of what was found, restoring
// that backup, and the administration verbs EXCHANGEINTEGRATE and
// EXCHANGEALLOWANON that the application hands over.
//
// Used by the main loop thread (configuration, administration verbs) or
// the command-line process; the Exchange access blocks until it is done.
#pragma once

#include "host/admin_verbs.h"
#include "mailcore/exchange/exchange_access.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAdminReply;
class CAppComponent;
class CHTTPRequest;

// Results of Check.
enum ExchangeCheckResult : int {
    kExchangeReadFailed = 0,
    kExchangeUnsupported = 1,  // a version outside 2000 to 2010
    kExchangeAsWanted = 2,
    kExchangeChangeNeeded = 3,
};

// Results of Apply, Integrate and Restore (administration result codes).
enum ExchangeResult : int {
    kExchangeOk = 0,
    kExchangeFailed = 20,
};

// The smart host that stands for this machine.
inline constexpr char kLocalSmartHost[] = "<gethostname>";

class CExchangeIntegration : public CAdminVerbSource {
public:
    // What Check found on the server.
    struct Found {
        std::string versionText;
        int32_t version = kExchangeUnknown;
        int32_t smartHostType = 0;
        std::string smartHost;
        std::vector<std::string> bindings;
    };

    // Works over access; the backup file is backupPath.
    explicit CExchangeIntegration(std::unique_ptr<CExchangeAccess> access,
                                  std::string backupPath = "./exchangesettings.cfg");

    // Whether the application's integration is active (set by the
    // application); without force, Integrate and Restore do nothing while
    // it is not.
    bool active = false;
    // The account, password and instances a restore uses: the
    // application's Exchange settings.
    ExchangeTarget stored;
    // This machine's IPv4 address for kLocalSmartHost, "" when it cannot be
    // found (then "localhost" is used). Replaceable for tests.
    std::function<std::string()> localAddress;

    // Compares the server's settings with the wanted IP (empty: any), port
    // (0: any, from 2007 on) and smart host (empty: none wanted), filling
    // found; ExchangeCheckResult. A failure to read leaves its reason in
    // message.
    int Check(const ExchangeTarget& target, const std::string& ip, int32_t port, const std::string& smartHost,
              std::string& message, Found& found);
    // Sets the smart host (when given) and then the bindings text;
    // ExchangeResult, the reason in message.
    int Apply(const ExchangeTarget& target, int32_t version, const std::string& bindings, const std::string* smartHost,
              std::string& message);
    // Checks, backs up what was found (once), applies "ip:port" and the
    // smart host, and checks again. ExchangeResult; message says why it
    // failed.
    int Integrate(bool force, const ExchangeTarget& target, const std::string& ip, int32_t port,
                  const std::string& smartHost, std::string& message);
    // Applies the backed-up bindings and smart host to machine with the
    // stored account and instances. ExchangeResult; 0 without force while
    // not active.
    int Restore(bool force, const std::string& machine, std::string& message);

    // EXCHANGEINTEGRATE and EXCHANGEALLOWANON: the administration result,
    // the answer in reply. Failures go to logOwner's log when it has one.
    void AddVerbs(CAdminVerbs& verbs) override;
    // Whose log the verbs write to; not owned, may be null.
    const CAppComponent* logOwner = nullptr;

    const std::string& BackupPath() const { return backupPath_; }

private:
    int32_t CommandIntegrate(CHTTPRequest* request, CAdminReply* reply);
    int32_t CommandAllowAnonymous(CHTTPRequest* request, CAdminReply* reply);

    std::unique_ptr<CExchangeAccess> access_;
    std::string backupPath_;
};

// This machine's first IPv4 address by its host name, "" when none.
std::string LocalIPv4Address();
