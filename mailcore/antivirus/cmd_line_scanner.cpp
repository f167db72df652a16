// Command-line scanner base: the scanners that are not present here.
#include "mailcore/antivirus/cmd_line_scanner.h"

#include "mailcore/antivirus/antivirus_result.h"

// Keeps the scanner's name, empty for a null pointer, and answers kAvNotAvailable to Detect and
// Scan until a derived class overrides them.
CCmdLineScanner::CCmdLineScanner(const char* name) : name(name ? name : "") {}

CCmdLineScanner::~CCmdLineScanner() = default;

int CCmdLineScanner::Detect(const char*)
{
    return kAvNotAvailable;
}

int CCmdLineScanner::Scan(const char*, int* infected, CStr&)
{
    *infected = 0;
    return kAvNotAvailable;
}

int64_t CCmdLineScanner::TextBytes() const
{
    return static_cast<int64_t>(name.size());
}
