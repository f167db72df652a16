// The command-line virus scan of one file.
#include "mailcore/antivirus/antivirus_scan_tool.h"

#include "core/logs/message_box.h"
#include "foundation/text/binstr.h"
#include "mailcore/antivirus/antivirus_engine.h"
#include "mailcore/antivirus/antivirus_result.h"

// Drives the engine through loading, one update and one file scan, in that order, and ends in a
// message box on either path.
int RunAntivirusScanTool(CAntivirusEngine& engine, CLog* log, const char* path)
{
    const int initialised = engine.Initialize(log);
    if (initialised != kAvOk) {
        ShowMessageBox(nullptr, kBoxError, "", "Could not initialize scanner", "Antivirus Scan");
        return initialised;
    }
    // The answer is ignored because an update step answers the same whatever it did.
    engine.Update(nullptr);
    CStr reported;
    CStr virus;
    int infected = 0;
    const int result = engine.ScanFile(path, reported, &infected, virus);
    CStr text;
    // A result of 0 with virus "X" and flag 1 reads "0=X(1)"; the title depends on the virus name,
    // not the flag.
    text.Format("Antivirus Results:\n%d=%s(%d)", result, virus.data ? virus.data : "", infected);
    ShowMessageBoxStr(nullptr, kBoxInformation, "", text, virus.length > 0 ? "Antivirus ALERT" : "Antivirus Scan");
    return result;
}
