// systemd as the service manager: where its units live, whether it runs,
// calling systemctl, and the text of the unit file that installs a program
// as a service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where this process finds systemd. Tests point these at folders of their
// own and at a stand-in systemctl.
struct SystemdPlaces {
    // The folder that installed unit files are written to.
    std::string unitFolder = "/etc/systemd/system";
    // A folder that exists only while systemd runs the machine.
    std::string runningMarker = "/run/systemd/system";
    // The systemctl program (looked up on PATH without a '/').
    std::string systemctl = "systemctl";
    // The longest one systemctl call may take before it is killed.
    int32_t timeoutMs = 60000;
    // The program that makes a service's own user (looked up on PATH
    // without a '/').
    std::string useradd = "useradd";
};

// How a service's unit runs its program.
struct ServiceUnitOptions {
    // A sandbox: the file system read-only but for the working folder, a
    // private /tmp and /dev, no new privileges, kernel settings protected.
    bool hardened = false;
    // The user (and group of that name) the program runs as; empty: root.
    std::string user;
    // The one capability the program keeps: binding ports below 1024.
    bool bindsLowPorts = false;
};

// Whether systemd is the running service manager.
bool IsSystemdRunning(const SystemdPlaces& places);

// What one systemctl call did.
struct SystemctlResult {
    int startError = 0;    // errno that stopped the start (ENOENT: no systemctl); 0 when it started
    bool timedOut = false; // killed after places.timeoutMs
    int exitCode = -1;     // when it ended
    std::string output;
    std::string error;

    bool Succeeded() const { return startError == 0 && !timedOut && exitCode == 0; }
};

// Runs systemctl --no-ask-password with the arguments (never through a shell)
// and collects what it writes.
SystemctlResult RunSystemctl(const SystemdPlaces& places, const std::vector<std::string>& arguments);

// Whether name may serve as the name of a service unit ("<name>.service"):
// 1 to 240 letters, digits and ":-_.", not a template.
bool IsValidServiceName(const char* name);
std::string ServiceUnitName(const char* name);

// The unit file that runs program as a Type=notify service in folder,
// restarted when it fails, started at boot once enabled. Texts are escaped so
// that systemd reads them back exactly; false (and out empty) when program or
// folder is not an absolute path, or holds a control character, a quote or a
// backslash, which systemd refuses in a program name, or when the user is
// no valid user name. options say as whom and how confined it runs.
bool BuildServiceUnit(const char* description, const char* program, const char* folder, std::string& out,
                      const ServiceUnitOptions& options = ServiceUnitOptions());

// Whether name may serve as a system user's name: 1 to 32 lower-case
// letters, digits, "_" and "-", beginning with a letter or "_".
bool IsValidUserName(const char* name);
// Makes the system user name (with a group of that name, home folder home,
// no login shell) unless it exists: true when it exists or was made.
bool EnsureServiceUser(const SystemdPlaces& places, const char* name, const char* home);
// Gives folder and everything below it to the user name (and its group);
// false when the user does not exist or an entry could not be changed.
bool GiveFolderToUser(const char* folder, const char* name);

// Key=value lines (systemctl show) into the value of key; false when the key
// is missing.
bool FindShownProperty(const std::string& shown, const char* key, std::string& value);
// The program path in a shown ExecStart value ("{ path=/x ; argv[]=... }").
std::string ShownExecPath(const std::string& execStart);
