// Client of the ClamAV daemon: streams a file to clamd over its local
// socket (INSTREAM) and takes the verdict from clamd's answer.
#pragma once

#include "mailcore/antivirus/cmd_line_scanner.h"

#include <string>

class CClamDScanner : public CCmdLineScanner {
public:
    CClamDScanner();

    // Reads "clamd.conf" in folder and takes its "LocalSocket". 0, or
    // kAvNotAvailable when the file or the setting is missing.
    int Detect(const char* folder) override;
    // Streams file to clamd. 0 with *infected and virusName from the answer
    // ("stream: OK" or "stream: NAME FOUND"); kAvScanFailed for an error
    // answer, a file that cannot be read or no answer within the time limit;
    // kAvNotAvailable when clamd cannot be reached.
    int Scan(const char* file, int* infected, CStr& virusName) override;

    const std::string& SocketPath() const { return socketPath; }
    int64_t TextBytes() const override;

private:
    std::string socketPath;
};
