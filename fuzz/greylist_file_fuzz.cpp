// libFuzzer harness for the greylist's data file: the input is a file's
// bytes. Each record read must write back as the very bytes it was read
// from; a greylist loading the file takes every whole record after the
// magic (no more than its limit), and what it saves loads again whole, also
// when later saves write the kept bytes with a triplet added and patched.
#include "foundation/containers/sz_list.h"
#include "fuzz/fuzz_require.h"
#include "smtp/greylist.h"
#include "smtp/greylist_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Long before any time a record can hold: no entry has expired.
time_t FarPast()
{
    return -(static_cast<time_t>(1) << 40);
}

// A time in 2026, for the checks of a triplet.
time_t Recently()
{
    return 1797372000;
}

// Every hour of the week, for Configure.
CSZList* EveryHour()
{
    auto* hours = new CSZList(8);
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
        for (int hour = 0; hour < 24; ++hour)
            hours->AddCopy((std::string(day) + std::to_string(hour)).c_str());
    }
    return hours;
}

// A folder on a memory file system, where the saves sync nothing to a
// disk; removed when the run ends.
char folder[] = "/dev/shm/greylist-fuzz-XXXXXX";

const char* Folder()
{
    static const bool made = [] {
        const bool ok = mkdtemp(folder) != nullptr;
        std::atexit([] { std::filesystem::remove_all(folder); });
        return ok;
    }();
    Require(made);
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool hasMagic = bytes.substr(0, kGreylistMagic.size()) == kGreylistMagic;
    size_t offset = hasMagic ? kGreylistMagic.size() : 0;
    int32_t records = 0;
    CGreylistEntry entry;
    while (true) {
        const size_t start = offset;
        if (!ReadGreylistRecord(bytes, offset, entry))
            break;
        Require(offset > start && offset <= size);
        std::string written;
        AppendGreylistRecord(written, entry);
        Require(written == bytes.substr(start, offset - start));
        ++records;
    }

    const std::string path = std::string(Folder()) + "/root.dat";
    FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr);
    Require(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    const int32_t taken = hasMagic ? std::min(records, CGreylist::kEntryLimit) : 0;
    int32_t kept = 0;
    int32_t checkedTime = 0;
    uint16_t checkedAttempts = 0;
    {
        CGreylist greylist;
        greylist.SetPath(path.c_str());
        greylist.SetClock(FarPast);
        Require(greylist.Load() == kGreylistOk);
        // Entries equal under the entry order are kept as they were read.
        Require(greylist.MainCount() == taken);
        // Other octets key every entry again, and make the greylist dirty.
        Require(greylist.Configure(1800, 3110400, 18000, 3, nullptr) == kGreylistOk);
        Require(greylist.IsDirty() == (taken > 0));
        Require(greylist.Save() == kGreylistOk);
        Require(!greylist.IsDirty());
        // Saves from the kept bytes: a triplet added, then checked again.
        CSZList* hours = EveryHour();
        Require(greylist.Configure(1800, 3110400, 18000, 3, &hours) == kGreylistOk);
        greylist.SetClock(Recently);
        for (int i = 0; i < 2; ++i) {
            greylist.Check("192.0.2.1", "s@a.test", "r@b.test");
            Require(greylist.Save() == kGreylistOk);
        }
        kept = greylist.MainCount();
        const CGreylistEntry* checked = greylist.Lookup("192.0.2.1", "s@a.test", "r@b.test");
        Require(checked != nullptr);
        checkedTime = checked->time;
        checkedAttempts = checked->attempts;
    }
    {
        CGreylist again;
        again.SetPath(path.c_str());
        again.SetClock(FarPast);
        // The same octets: the triplet checked is found as it was.
        Require(again.Configure(1800, 3110400, 18000, 3, nullptr) == kGreylistOk);
        Require(again.Load() == kGreylistOk);
        Require(again.MainCount() == std::min(kept, CGreylist::kEntryLimit));
        const CGreylistEntry* checked = again.Lookup("192.0.2.1", "s@a.test", "r@b.test");
        Require(kept > CGreylist::kEntryLimit ||
                (checked && checked->time == checkedTime && checked->attempts == checkedAttempts));
    }
    // A file without the magic was set aside.
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directory(Folder());
    return 0;
}
