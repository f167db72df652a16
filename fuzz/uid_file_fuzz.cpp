// UID files and side files as a check finds them on disk: the first byte
// chooses the options and how the rest is split between the UID file and
// the side file. After the comparison no UID left to fetch may be known;
// after recording those and saving, a fresh cache over the written files
// must know every UID of the listing.
#include "retrieval/eml_uid_cache.h"
#include "retrieval/retrieval_result.h"
#include "fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/quarn-fuzz-uid-XXXXXX";
        return std::string(mkdtemp(pattern)) + "/";
    }();
    return folder;
}

void WriteOrRemove(const std::string& path, const std::string& bytes, bool present)
{
    unlink(path.c_str());
    if (present)
        std::ofstream(path, std::ios::binary) << bytes;
}

// UIDs as the text offers them: the pieces between separators, without
// bytes a server's UID never holds.
void ListingFrom(const std::string& text, CEmlUIDList& listing)
{
    std::string piece;
    int number = 1;
    for (size_t i = 0; i <= text.size() && listing.Count() < 64; ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ';';
        if (c == ';' || c == ':' || c <= ' ' || c == 0x7f) {
            if (!piece.empty())
                listing.Add(number % 3 == 0 ? "Folder" : "", std::to_string(number), piece);
            piece.clear();
            ++number;
        } else {
            piece += static_cast<char>(c);
        }
    }
    listing.Add("", "x", "a:b;c");
    listing.Add("", "y", "fresh-uid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = data[1] % (rest.size() + 1);
    const std::string uidPath = Folder() + "u@h.uid";
    WriteOrRemove(uidPath, rest.substr(0, split), (flags & 1) != 0);
    WriteOrRemove(uidPath + ".new", rest.substr(split), (flags & 2) != 0);

    CEmlUIDList listing;
    ListingFrom(rest, listing);
    const time_t now = time_t{480000 + (flags >> 4)} * 3600;
    {
        CEmlUIDCache cache;
        cache.SetFileName(uidPath);
        cache.SetOptions((flags & 4) != 0, (flags & 8) != 0, flags >> 5);
        CEmlUIDList expiry;
        const int result = cache.Compare(now, &listing, true, &expiry);
        Check(result == kUIDCacheOk || result == kUIDCacheUnreadable);
        for (int32_t i = 0; i < listing.Count(); ++i)
            Check(cache.Find(listing.At(i)->Key()) < 0);
        for (int32_t i = 0; i < listing.Count(); ++i)
            cache.Record(listing.At(i)->Key(), now);
        Check(cache.Save() == kUIDCacheOk);
    }
    CEmlUIDList again;
    ListingFrom(rest, again);
    CEmlUIDCache fresh;
    fresh.SetFileName(uidPath);
    fresh.SetOptions(false, true, 0);
    Check(fresh.Compare(now, &again, false, nullptr) == kUIDCacheOk);
    Check(again.Count() == 0);
    return 0;
}
