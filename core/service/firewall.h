// The system firewall's list of authorised applications, as the service
// installation adds the service's own program to it. This platform's
// firewall is the machine's own affair (nftables or none): the list cannot
// be opened here, and every operation says so.
#pragma once

#include <string>

class CFirewall {
public:
    CFirewall() = default;
    CFirewall(const CFirewall&) = delete;
    CFirewall& operator=(const CFirewall&) = delete;

    // 0 when the firewall's current profile is open, else kCoreFailed with the
    // reason in message; here always kCoreFailed with "not available on this platform".
    int Open(std::string& message);
    // 0 with enabled set to whether imagePath is listed and enabled; kCoreFailed with
    // the reason in message when the list cannot be read (here always).
    int IsAppEnabled(const std::string& imagePath, bool& enabled, std::string& message);
    // 0 when imagePath is listed and enabled afterwards (added under
    // displayName when it was not), else kCoreFailed with the reason (here always).
    int AddApp(const std::string& displayName, const std::string& imagePath, std::string& message);
    // AddApp and IsAppEnabled for this program (GetSelfPath) under the
    // registered application's product name.
    int AddSelf(std::string& message);
    int IsSelfEnabled(bool& enabled, std::string& message);
    // This process's own program path; empty when it cannot be read.
    static void GetSelfPath(std::string& path);
};
