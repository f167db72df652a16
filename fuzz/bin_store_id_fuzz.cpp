// libFuzzer harness for the names the single-instance store reads from
// outside: instance ids (they arrive in web requests and messages) and
// content file names (read back from the disk). Whatever decodes must
// carry only parts that are safe in a path, and must encode back to an id
// that decodes to the same parts.
#include "storage/bin_store_entry.h"
#include "storage/bin_store_id.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CBinStoreId ids("fuzzing secret of sufficient length");
    std::string text(reinterpret_cast<const char*>(data), size);

    CBinStoreIdParts parts;
    if (ids.Decode(text.c_str(), parts)) {
        if (!parts.extension.empty() && !CBinStoreId::ValidExtension(parts.extension))
            std::abort();
        CBinStoreIdParts again;
        if (!ids.Decode(ids.Encode(parts).c_str(), again) || again.size != parts.size ||
            again.checksum != parts.checksum || again.extension != parts.extension ||
            again.variant != parts.variant || again.index != parts.index)
            std::abort();
    }

    CBinStoreEntry entry;
    if (entry.ParseContentName(text)) {
        entry.BuildPaths("/root/");
        if (entry.contentPath.find("..") != std::string::npos || entry.contentPath.find("//") != std::string::npos)
            std::abort();
        CBinStoreEntry reparsed;
        if (!reparsed.ParseContentName(entry.contentName) || reparsed.size != entry.size ||
            reparsed.checksum != entry.checksum || reparsed.extension != entry.extension ||
            reparsed.variant != entry.variant)
            std::abort();
    }
    return 0;
}
