// The service's installation and control from the command line: installing
// this program as a systemd service and removing it, the firewall exception
// and the interactive-service switches (service_control.cpp), and the
// clients that start and stop the installed service and send an
// administration verb to a running instance (remote_action.cpp).
#pragma once

#include "platform/systemd.h"

#include <string>

class CLog;
class CServiceApp;

class CServiceControl {
public:
    // The control of app's service, which outlives it.
    explicit CServiceControl(CServiceApp& app);
    CServiceControl(const CServiceControl&) = delete;
    CServiceControl& operator=(const CServiceControl&) = delete;

    // Installs this program as the service, and removes it; 0 on success,
    // else non-zero after the failure was reported.
    int InstallService(CLog* installLog);
    int RemoveService();
    // Whether the service will bind a port below 1024, which it then needs
    // the right to do: a Port or SSLPort of any section in the configuration
    // file, or a standard port of a StandardListeners server of the
    // application that the file leaves on (MainSwitch, PortEnable,
    // SSLPortEnable and the ports read from its section, else from
    // [Default], else their defaults).
    bool ConfiguresLowPort();
    // Neither a firewall exception nor an interactive service exists here:
    // they say so. ShowServiceUI fails (non-zero); HideServiceUI returns 0,
    // as what it asks for holds already. AddFirewallException lists this
    // program with CFirewall (AddSelf) unless it is listed already, and
    // logs why it could not (here always); it returns 0 either way, the
    // machine's own firewall being left to the administrator.
    int AddFirewallException(CLog* installLog);
    int ShowServiceUI();
    int HideServiceUI();

    // Clients of the installed or running service. StartServiceControl
    // (restart: stop it first) and RemoteAction end the option; all three
    // return 0 on success, else non-zero (also set as the exit code).
    int StartServiceControl(int restart);
    int StopServiceControl();
    // RemoteAction writes nothing of its own: the caller drops the
    // application's log first, as it runs beside the service, in its folder.
    int RemoteAction();

    // Where the service manager is found; tests point it at a stand-in.
    SystemdPlaces servicePlaces;
    // Set by a product whose service runs sandboxed: -install writes a
    // hardened unit.
    int hardenedUnit = 0;
    // The user a product's service runs as: -install makes it (a system
    // user without login) and gives it the working folder; empty: root.
    std::string serviceUser;

private:
    CServiceApp& app;
};
