// Building the list of command-line scanners the antivirus settings ask for.
#pragma once

#include "mailcore/antivirus/cmd_line_scanner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLog;

// Which command-line scanners are switched on, with what each needs.
struct CmdLineScannerChoice {
    bool avg = false;
    bool avast = false;
    bool kaspersky = false;
    bool bitDefender = false;
    bool clamd = false;
    std::string clamdFolder;  // folder holding clamd.conf
    bool other = false;
    std::string commandLine;  // the configured scanner command line
    int32_t timeLimitMs = CCmdLineScanner::kDefaultTimeLimitMs;
};

// Creates the chosen scanners in the order AVG, Avast, Kaspersky,
// BitDefender, ClamD, Other and keeps those that Detect finds; for each
// dropped one "<name> command line scanner selected but not detected"
// (Config, Verbose) goes to log (may be null).
std::vector<std::unique_ptr<CCmdLineScanner>> DetectCmdLineScanners(const CmdLineScannerChoice& choice, CLog* log);
