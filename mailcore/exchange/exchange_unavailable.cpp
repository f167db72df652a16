// Every Exchange operation fails here: this platform has no Exchange.
#include "mailcore/exchange/exchange_unavailable.h"
#include "mailcore/mailcore_result.h"

namespace {

// Gives the overrides with an error parameter one common failure: the text replaces whatever error
// held, and the returned code tells the caller to read it.
int NotAvailable(std::string& error)
{
    error = kExchangeNotAvailable;
    return kMailcoreFailed;
}

}  // namespace

int CUnavailableExchangeAccess::Load(std::string& error)
{
    return NotAvailable(error);
}

// Neither the version text nor *version is written, so the caller's starting values remain.
int CUnavailableExchangeAccess::GetServerVersion(const ExchangeTarget&, std::string&, int32_t*, std::string& error)
{
    return NotAvailable(error);
}

int CUnavailableExchangeAccess::GetSmartHost(const ExchangeTarget&, int32_t, int32_t*, std::string&,
                                             std::string& error)
{
    return NotAvailable(error);
}

int CUnavailableExchangeAccess::SetSmartHost(const ExchangeTarget&, int32_t, const std::string&, std::string& error)
{
    return NotAvailable(error);
}

int CUnavailableExchangeAccess::GetBindings(const ExchangeTarget&, int32_t, std::vector<std::string>&,
                                            std::string& error)
{
    return NotAvailable(error);
}

int CUnavailableExchangeAccess::SetBindings(const ExchangeTarget&, int32_t, const std::string&, std::string& error)
{
    return NotAvailable(error);
}

// There is no error parameter here, so the unknown version is the way to report failure.
int32_t CUnavailableExchangeAccess::VersionFromSerial(const std::string&)
{
    return kExchangeUnknown;
}

// *version stays as the caller set it; CommandAllowAnonymous then falls back to kExchange2007.
int CUnavailableExchangeAccess::DetectInstalledVersion(int32_t*, std::string& error)
{
    return NotAvailable(error);
}

// Since output is not touched, CommandAllowAnonymous answers with an empty part before the colon
// and this error after it.
int CUnavailableExchangeAccess::SetAnonymousRelay(int32_t, bool, const std::string&, std::string&,
                                                  std::string& error)
{
    return NotAvailable(error);
}
