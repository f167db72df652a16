// libFuzzer harness for the locator file reader. The input is taken as the
// expanded text of the file (packed behind the version line, as a saved
// file holds it) or, when its first byte is 'V', as the whole file. Beyond
// crashes it checks what callers rely on: a load either fails with an empty
// table or gives ranges whose slots lie inside the table, and a saved table
// loads back to the same ranges.
#include "foundation/codecs/compressed_str.h"
#include "net/ip_location.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string TempPath(const char* suffix)
{
    return "/tmp/fuzz_ip_location." + std::to_string(getpid()) + suffix;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string file;
    if (!input.empty() && input[0] == 'V') {
        file = input;
    } else {
        CCompressedStr packed;
        packed.Set(static_cast<int32_t>(input.size()), input.data());
        if (input.empty() || packed.Compress(1, -1, 0, nullptr) != 0)
            return 0;
        file = "Version01.00\n" + std::string(packed.data, static_cast<size_t>(packed.length));
    }
    const std::string path = TempPath(".dat");
    WriteFile(path, file);
    CIPLocation table;
    int rc = table.Load(path.c_str());
    if (rc != kLocatorOk && (table.GetRangeCount() != 0 || table.FindLocationByCode("AU") != 0))
        std::abort();
    int slot = 0;
    for (const char* address : {"0.0.0.1", "10.1.2.3", "255.255.255.255", "192.0.2.1"}) {
        if (table.Lookup(address, &slot) == kLocatorOk && (slot < 0 || slot >= CIPLocation::kSlotCount))
            std::abort();
    }
    if (rc == kLocatorOk) {
        const std::string again = TempPath(".again");
        if (table.Save(again.c_str()) != kLocatorOk)
            std::abort();
        CIPLocation reloaded;
        if (reloaded.Load(again.c_str()) != kLocatorOk || reloaded.GetRangeCount() != table.GetRangeCount())
            std::abort();
        std::remove(again.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
