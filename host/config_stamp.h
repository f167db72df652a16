// The configuration file's time and checksum at its last load or write: what
// tells an edit of the file from the service's own write. Changed under the
// configuration lock of the service application.
#pragma once

#include <cstdint>

class CConfigStamp {
public:
    int64_t GetLoadTime() const { return loadTime; }
    uint32_t GetChecksum() const { return checksum; }
    void SetLoadTime(int64_t when) { loadTime = when; }
    void SetChecksum(uint32_t value) { checksum = value; }

private:
    int64_t loadTime = 0;
    uint32_t checksum = 0;
};
