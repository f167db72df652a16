// A virus scanner outside this process that scans one file at a time. This
// base stands for the desktop scanners that do not exist on this platform:
// Detect answers kAvNotAvailable.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <string>

class CCmdLineScanner {
public:
    // Scanner programs get this long before they are killed.
    static constexpr int32_t kDefaultTimeLimitMs = 120000;

    explicit CCmdLineScanner(const char* name);
    CCmdLineScanner(const CCmdLineScanner&) = delete;
    CCmdLineScanner& operator=(const CCmdLineScanner&) = delete;
    virtual ~CCmdLineScanner();

    // Finds the scanner from argument (its folder or command line): 0 when
    // it can be used, kAvNotAvailable when not.
    virtual int Detect(const char* argument);
    // Scans file: 0 when the scan ran (*infected 1 when a virus was found,
    // its name in virusName when the scanner tells it), kAvScanFailed when
    // the scan was stopped at the time limit or the scanner gave no verdict,
    // kAvNotAvailable when the scanner is not set up or could not be run.
    virtual int Scan(const char* file, int* infected, CStr& virusName);

    void SetTimeLimit(int32_t milliseconds) { timeLimitMs = milliseconds; }
    const std::string& Name() const { return name; }
    // Bytes of the texts held (for the owner's memory report).
    virtual int64_t TextBytes() const;

protected:
    std::string name;
    int32_t timeLimitMs = kDefaultTimeLimitMs;
};
