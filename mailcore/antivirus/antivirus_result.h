// Result codes of the virus scanners: the embedded engine and the
// command-line scanners answer with these.
#pragma once

enum AntivirusResult : int {
    kAvOk = 0,
    kAvScanFailed = -1,       // the scan did not finish (refused, timed out, killed)
    kAvFolderFailed = -1,     // the engine's folder could not be made or removed (install, uninstall)
    kAvUpdateDone = -1,       // what an update step answers, whatever it did
    kAvNotInitialised = -3,   // the engine holds no loaded signatures
    kAvMissingLibrary = -4,   // the scanning library could not be set up
    kAvNotAvailable = -5,     // engine folder missing, or scanner not present
    kAvEngineRefused = -6,    // the scanning library refused the signatures
    kAvNoUpdateTime = -7,     // the engine keeps no time of its last update
};
