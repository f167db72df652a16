// A systemd stand-in for tests of the service manager and its users: a
// script in the role of systemctl, a unit folder and the marker that says
// systemd runs, all below a test's folder.
#pragma once

#include "tests/support/temp_folder.h"
#include "platform/systemd.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

// Writes script as folder's bin/systemctl and returns the places that use
// it, with "units" as the unit folder and "run" as the running marker, and a
// bin/useradd that only writes its arguments to bin/useradd.calls.
inline SystemdPlaces StandInSystemd(const TempFolder& folder, const char* script)
{
    SystemdPlaces places;
    places.systemctl = folder.Write("bin/systemctl", script);
    chmod(places.systemctl.c_str(), 0755);
    std::filesystem::create_directories(folder.Path("units"));
    std::filesystem::create_directories(folder.Path("run"));
    places.unitFolder = folder.Path("units");
    places.runningMarker = folder.Path("run");
    places.timeoutMs = 5000;
    // Users are not made on the test machine: the stand-in notes its arguments.
    places.useradd = folder.Write("bin/useradd", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/useradd.calls\"\nexit 0\n");
    chmod(places.useradd.c_str(), 0755);
    return places;
}
