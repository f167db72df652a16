// Building the list of command-line scanners the antivirus settings ask for.
#include "mailcore/antivirus/cmd_line_scanner_list.h"

#include "core/logs/log.h"
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/clamd_scanner.h"
#include "mailcore/antivirus/other_scanner.h"

// Makes one scanner object for each known kind, then keeps those that are switched on and that
// Detect accepts. The caller owns the returned scanners; the rest are deleted with the table. The
// first four entries are plain base objects whose Detect answers kAvNotAvailable, so switching
// them on leads just to the log line.
std::vector<std::unique_ptr<CCmdLineScanner>> DetectCmdLineScanners(const CmdLineScannerChoice& choice, CLog* log)
{
    struct Wanted {
        bool on;
        std::unique_ptr<CCmdLineScanner> scanner;
        const char* argument;
    };
    Wanted wanted[] = {
        {choice.avg, std::make_unique<CCmdLineScanner>("AVG"), ""},
        {choice.avast, std::make_unique<CCmdLineScanner>("Avast"), ""},
        {choice.kaspersky, std::make_unique<CCmdLineScanner>("Kaspersky"), ""},
        {choice.bitDefender, std::make_unique<CCmdLineScanner>("BitDefender"), ""},
        {choice.clamd, std::make_unique<CClamDScanner>(), choice.clamdFolder.c_str()},
        {choice.other, std::make_unique<COtherScanner>(), choice.commandLine.c_str()},
    };
    std::vector<std::unique_ptr<CCmdLineScanner>> found;
    for (Wanted& each : wanted) {
        if (!each.on)
            continue;
        each.scanner->SetTimeLimit(choice.timeLimitMs);
        if (each.scanner->Detect(each.argument) == kAvOk) {
            // Detect has copied what it needs from the argument into the scanner, so the kept
            // object does not depend on choice after the return.
            found.push_back(std::move(each.scanner));
        } else if (log) {
            log->Printf(kLogConfig, kLogVerbose, "%s command line scanner selected but not detected",
                        each.scanner->Name().c_str());
        }
    }
    return found;
}
