// The IP locator's self-test.
#include "net/ip_location_self_test.h"

#include "net/ip_location.h"

#include <cstdlib>
#include <string>

namespace {

// An address whose range points to a slot without an entry leaves entry null, so it is reported as
// not found, just like a failed lookup.
void WriteLookup(const CIPLocation& table, const char* address, FILE* out)
{
    int slot = 0;
    const CIPLocationEntry* entry = nullptr;
    if (table.Lookup(address, &slot) == kLocatorOk)
        entry = table.GetLocation(slot);
    if (entry)
        fprintf(out, "%s %s %s\n", address, entry->code.c_str(), entry->name.c_str());
    else
        fprintf(out, "%s not found\n", address);
}

}  // namespace

int IPLocatorSelfTest(const char* importPath, const char* dataPath, const char* address, FILE* out)
{
    CIPLocation imported;
    int result = imported.ImportCSV(importPath);
    if (result != kLocatorOk)
        return result;
    result = imported.Save(dataPath);
    if (result != kLocatorOk)
        return result;
    // A second table that has not loaded yet, so Load cannot skip the file as unmodified and the
    // lookups below see what Save wrote.
    CIPLocation loaded;
    result = loaded.Load(dataPath);
    if (result != kLocatorOk)
        return result;
    if (address && *address) {
        WriteLookup(loaded, address, out);
        return kLocatorOk;
    }
    // Each part is 0 to 254, so 255 is not tried. Nothing here seeds rand().
    for (int i = 0; i < 100; ++i) {
        std::string random = std::to_string(rand() % 255) + "." + std::to_string(rand() % 255) + "." +
                             std::to_string(rand() % 255) + "." + std::to_string(rand() % 255);
        WriteLookup(loaded, random.c_str(), out);
    }
    return kLocatorOk;
}
