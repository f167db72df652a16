// The firewall's authorised applications: not available on this platform.
#include "core/service/firewall.h"

#include "core/service/app_host.h"
#include "core/service/sc_manager.h"
#include "core/core_result.h"

namespace {

constexpr const char* kNotAvailable = "not available on this platform";

}  // namespace

int CFirewall::Open(std::string& message)
{
    message = kNotAvailable;
    return kCoreFailed;
}

int CFirewall::IsAppEnabled(const std::string& imagePath, bool& enabled, std::string& message)
{
    // Set before returning, so a caller that ignores the result does not go on with an old value.
    enabled = false;
    message = kNotAvailable;
    return kCoreFailed;
}

int CFirewall::AddApp(const std::string& displayName, const std::string& imagePath, std::string& message)
{
    bool enabled = false;
    // An application already listed and enabled would need no adding. IsAppEnabled answers
    // kCoreFailed here, so the call goes on to the failure below.
    if (IsAppEnabled(imagePath, enabled, message) == 0 && enabled)
        return 0;
    message = kNotAvailable;
    return kCoreFailed;
}

int CFirewall::AddSelf(std::string& message)
{
    std::string path;
    GetSelfPath(path);
    CAppHost* host = GetAppHost();
    // With no application registered, as in tools and tests, the display name is empty.
    return AddApp(host ? host->GetProductName() : "", path, message);
}

int CFirewall::IsSelfEnabled(bool& enabled, std::string& message)
{
    std::string path;
    GetSelfPath(path);
    // An unreadable program path arrives as an empty string and is passed on unchecked; the answer
    // is the same failure.
    return IsAppEnabled(path, enabled, message);
}

void CFirewall::GetSelfPath(std::string& path)
{
    path = OwnProgramPath();
}
