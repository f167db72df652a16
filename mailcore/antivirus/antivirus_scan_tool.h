// The command-line virus scan of one file: loads the engine, brings its
// signatures up to date once and shows the verdict in a message box.
#pragma once

class CAntivirusEngine;
class CLog;

// Initialises engine with log; on failure shows the error box "Antivirus
// Scan" / "Could not initialize scanner" and answers the engine's code.
// Otherwise runs one update, scans path and shows "Antivirus Results:\n"
// followed by the scan's answer, "=", the virus name, "(", the infected flag
// and ")", titled "Antivirus ALERT" when a virus was named, else "Antivirus
// Scan"; answers the scan's result.
int RunAntivirusScanTool(CAntivirusEngine& engine, CLog* log, const char* path);
