// Installing and removing this program as a systemd service. The Windows
// firewall exception and the interactive-service switch have no
// counterpart here.
#include "host/service_app.h"

#include "core/admin_result.h"
#include "core/log.h"
#include "core/sc_manager.h"

int CServiceApp::InstallService(CLog* installLog)
{
    CSCManager manager(servicePlaces);
    if (manager.Open(nullptr, nullptr, kSCManagerAllAccess) != kAdminSuccess) {
        ReportError("Couldn't contact service manager");
        return -1;
    }
    manager.hardenedUnits = hardenedUnit != 0;
    int result = manager.CreateService(GetServiceName(), GetProductName(), nullptr, 1, 0);
    manager.Close();
    if (result == kAdminSuccess)
        return 0;
    CStr text;
    text.Format("Couldn't install service %s,\nyou may have the Service Control Manager Open, please close it and "
                "try again.",
                GetServiceName());
    if (installLog)
        installLog->Write(kLogService, kLogCritical, text.data);
    ReportError(text.data);
    return -1;
}

int CServiceApp::RemoveService()
{
    CSCManager manager(servicePlaces);
    if (manager.Open(nullptr, nullptr, kSCManagerAllAccess) != kAdminSuccess) {
        ReportError("Couldn't contact service manager");
        return -1;
    }
    int result = manager.DeleteService(GetServiceName());
    manager.Close();
    if (result != kAdminSuccess) {
        CStr text;
        text.Format("Couldn't remove service %s (%s)", GetServiceName(), SCMErrorName(result));
        ReportError(text.data);
    }
    // The Web UI's own uninstall step belongs to the web interface, which
    // registers nothing outside its folders here.
    return result == kAdminSuccess ? 0 : -1;
}

int CServiceApp::AddFirewallException(CLog* installLog)
{
    if (installLog)
        installLog->Write(kLogService, kLogGeneral,
                          "Firewall exception not available on this platform: allow the service's ports in the "
                          "machine's firewall if it has one");
    return 0;
}

int CServiceApp::ShowServiceUI()
{
    ReportError("Couldn't show service UI: interactive services are not available on this platform");
    return -1;
}

// A service never interacts with the desktop here, so what -noui asks for
// holds already.
int CServiceApp::HideServiceUI()
{
    if (GetLog())
        GetLog()->Write(kLogService, kLogGeneral,
                        "Interactive services are not available on this platform; the service has no UI to hide");
    return 0;
}
