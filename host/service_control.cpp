// Installing and removing this program as a systemd service. The firewall
// exception goes through CFirewall, which cannot reach the machine's
// firewall here; the interactive-service switch has no counterpart.
#include "host/service_control.h"

#include "host/service_app.h"
#include "core/service/admin_result.h"
#include "core/service/firewall.h"
#include "core/config/config_store.h"
#include "core/logs/log.h"
#include "core/service/sc_manager.h"
#include "host/host_result.h"

#include <cstdlib>
#include <string>

CServiceControl::CServiceControl(CServiceApp& app) : app(app) {}

// The order matters: the unit options are filled in and the user is made before CreateService, so
// a failure up to there leaves no unit behind. Each failure is reported through app; those after
// the manager was opened also go to installLog, which may be null.
int CServiceControl::InstallService(CLog* installLog)
{
    CSCManager manager(servicePlaces);
    if (manager.Open(nullptr, nullptr, kSCManagerAllAccess) != kAdminSuccess) {
        app.ReportError("Couldn't contact service manager");
        return kServiceFailed;
    }
    manager.unitOptions.hardened = hardenedUnit != 0;
    manager.unitOptions.user = serviceUser;
    // Worked out once, at installation: a port moved below 1024 in the configuration later does
    // not change the options used here.
    manager.unitOptions.bindsLowPorts = ConfiguresLowPort();
    if (!serviceUser.empty()) {
        const std::string folder = ProgramFolderOf(OwnProgramPath().c_str());
        if (!EnsureServiceUser(servicePlaces, serviceUser.c_str(), folder.c_str())) {
            CStr text;
            text.Format("Couldn't make the service's user %s (useradd failed)", serviceUser.c_str());
            if (installLog)
                installLog->Write(kLogService, kLogCritical, text.data);
            app.ReportError(text.data);
            return kServiceFailed;
        }
        // The service writes its folder (configuration, data, logs); the
        // unit lets it write nothing else.
        if (!GiveFolderToUser(folder.c_str(), serviceUser.c_str()) && installLog)
            installLog->Printf(kLogService, kLogCritical, "Couldn't give %s to the user %s", folder.c_str(),
                               serviceUser.c_str());
    }
    int result = manager.CreateService(app.GetServiceName(), app.GetProductName(), nullptr, 1, 0);
    manager.Close();
    if (result == kAdminSuccess)
        return 0;
    CStr text;
    text.Format("Couldn't install service %s: systemd did not take its unit (see the install log)",
                app.GetServiceName());
    if (installLog)
        installLog->Write(kLogService, kLogCritical, text.data);
    app.ReportError(text.data);
    return kServiceFailed;
}

// Works in two passes. The first takes a low port written in any section at face value, without
// looking at the switches. The second covers the application's standard listeners, whose ports may
// not be in the file at all, and does respect the switches.
bool CServiceControl::ConfiguresLowPort()
{
    CStr path;
    // The name carries no folder, so the service's configuration is looked for relative to the
    // current one.
    path.Format("%s.cfg", app.GetServiceName());
    CConfigStore stored(path.data);
    const bool loaded = stored.Load() == 0;
    // Ports 1 to 1023 count. Zero and negative numbers do not, nor does text without a leading
    // number, which strtol turns into 0.
    const auto isLow = [](long port) { return port > 0 && port < 1024; };
    if (loaded) {
        for (CHashItem* entry = stored.GetHead(); entry; entry = entry->next) {
            auto* section = static_cast<CConfigSection*>(entry);
            for (const char* key : {"port", "sslport"}) {
                const CConfigItem* item = section->Find(key);
                if (item && item->Value() && isLow(std::strtol(item->Value(), nullptr, 10)))
                    return true;
            }
        }
    }
    for (const CServiceApp::StandardListener& listener : app.StandardListeners()) {
        // Without a loaded file both blocks are null and the fallbacks decide: a listener with
        // standard port 80 then counts as switched on and makes the result true.
        const CConfigSection* section = loaded ? stored.FindSection(listener.section) : nullptr;
        const CConfigSection* defaults = loaded ? stored.DefaultSection() : nullptr;
        // A value of the server's section, else of [Default], else fallback.
        const auto number = [&](const char* key, long fallback) {
            // The server's own section comes first, so its value hides the one in [Default]. A key
            // that is present but empty counts as missing and the search goes on.
            for (const CConfigSection* block : {section, defaults}) {
                const CConfigItem* item = block ? block->Find(key) : nullptr;
                if (item && item->Value() && *item->Value())
                    return std::strtol(item->Value(), nullptr, 10);
            }
            return fallback;
        };
        if (number("mainswitch", 1) == 0)
            continue;
        if (number("portenable", 1) != 0 && isLow(number("port", listener.port)))
            return true;
        // The SSL port is off unless the file switches it on, whereas the plain port above is on
        // unless the file switches it off.
        if (number("sslportenable", 0) != 0) {
            const long sslPort = number("sslport", 0);
            // An sslport of 0 or none at all means the listener's standard one: with a standard
            // port of 443, sslport=0 tests 443, while sslport=8443 tests 8443 and is not low.
            if (isLow(sslPort != 0 ? sslPort : listener.sslPort))
                return true;
        }
    }
    return false;
}

int CServiceControl::RemoveService()
{
    CSCManager manager(servicePlaces);
    if (manager.Open(nullptr, nullptr, kSCManagerAllAccess) != kAdminSuccess) {
        app.ReportError("Couldn't contact service manager");
        return kServiceFailed;
    }
    // The result is kept while the manager is closed, and is then used for both the message and
    // the return value.
    int result = manager.DeleteService(app.GetServiceName());
    manager.Close();
    if (result != kAdminSuccess) {
        CStr text;
        text.Format("Couldn't remove service %s (%s)", app.GetServiceName(), SCMErrorName(result));
        app.ReportError(text.data);
    }
    // The Web UI's own uninstall step belongs to the web interface, which
    // registers nothing outside its folders here.
    return result == kAdminSuccess ? kServiceOk : kServiceFailed;
}

int CServiceControl::AddFirewallException(CLog* installLog)
{
    CFirewall firewall;
    std::string message;
    bool enabled = false;
    // The steps are chained: each runs only when the one before returned 0, and AddSelf is skipped
    // when the program is enabled already. The same message string is handed to each, and the log
    // line below prints what it holds.
    if (firewall.Open(message) == 0 && firewall.IsSelfEnabled(enabled, message) == 0 &&
        (enabled || firewall.AddSelf(message) == 0))
        return 0;
    if (installLog)
        installLog->Printf(kLogService, kLogGeneral,
                           "Firewall exception %s: allow the service's ports in the machine's firewall if it has one",
                           message.c_str());
    return 0;
}

int CServiceControl::ShowServiceUI()
{
    app.ReportError("Couldn't show service UI: interactive services are not available on this platform");
    return kServiceFailed;
}

// A service never interacts with the desktop here, so what -noui asks for
// holds already.
int CServiceControl::HideServiceUI()
{
    // The application may have no log; the notice is then dropped and the result is still 0.
    if (app.GetLog())
        app.GetLog()->Write(kLogService, kLogGeneral,
                        "Interactive services are not available on this platform; the service has no UI to hide");
    return 0;
}
