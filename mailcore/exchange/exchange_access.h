// Access to an Exchange server's SMTP settings (version, smart host,
// receive bindings) and to its anonymous relay rights: the interface the
// integration logic works over. This platform's implementation answers
// that Exchange is not available (exchange_unavailable.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exchange version numbers.
enum ExchangeVersion : int32_t {
    kExchangeUnknown = 0,
    kExchange2000 = 1,
    kExchange2003 = 2,
    kExchange2007 = 3,
    kExchange2010 = 4,
    kExchange2013 = 5,
};

// Which server and which of its instances an operation addresses; empty
// texts stand for none (the local machine, the current account).
struct ExchangeTarget {
    std::string machine;
    std::string account;
    std::string password;
    int32_t exchangeInstance = 0;
    int32_t smtpInstance = 1;
};

class CExchangeAccess {
public:
    virtual ~CExchangeAccess() = default;

    // Every operation returns 0 on success; any other value is a failure
    // whose reason goes into error.

    // Makes the directory access ready.
    virtual int Load(std::string& error) = 0;
    // The version as the server reports it (its serial-number text) and
    // its number (ExchangeVersion).
    virtual int GetServerVersion(const ExchangeTarget& target, std::string& versionText, int32_t* version,
                                 std::string& error) = 0;
    // The outbound smart host and its type.
    virtual int GetSmartHost(const ExchangeTarget& target, int32_t version, int32_t* type, std::string& host,
                             std::string& error) = 0;
    virtual int SetSmartHost(const ExchangeTarget& target, int32_t version, const std::string& host,
                             std::string& error) = 0;
    // The SMTP service's receive bindings ("ip:port:" before 2007,
    // "ip:port" from 2007 on).
    virtual int GetBindings(const ExchangeTarget& target, int32_t version, std::vector<std::string>& bindings,
                            std::string& error) = 0;
    // Sets the bindings to the text (bindings joined by ',').
    virtual int SetBindings(const ExchangeTarget& target, int32_t version, const std::string& bindings,
                            std::string& error) = 0;
    // The version number of a serial-number text; kExchangeUnknown when
    // it names none.
    virtual int32_t VersionFromSerial(const std::string& versionText) = 0;
    // The version of the Exchange installed on this machine.
    virtual int DetectInstalledVersion(int32_t* version, std::string& error) = 0;
    // Grants (add) or removes anonymous relay rights on the receive
    // connectors whose names match pattern; output gets the shell's output.
    virtual int SetAnonymousRelay(int32_t version, bool add, const std::string& pattern, std::string& output,
                                  std::string& error) = 0;
};
