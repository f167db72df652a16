// A POP3 check against its UID cache: a 100,000-UID listing compared with
// the UID file that already knows all but the newest 100, beside the same
// difference taken with two std::unordered_set over the same file bytes.
// Both sides read the file, parse it, take the listing and keep the UIDs to
// fetch in server order.
#include "retrieval/eml_uid_cache.h"
#include "retrieval/retrieval_result.h"
#include "bench/interleaved_rounds.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kKnown = 100000;
constexpr int kNew = 100;
// The clock is fixed at the full hour 480000. That same hour number is written into the UID file
// below, so the entries' age does not depend on the day the benchmark runs.
constexpr time_t kNow = time_t{480000} * 3600;

// Server-style UIDs: two hexadecimal words, the first counting up.
std::string UIDOf(int index)
{
    char text[32];
    // Index 0 gives 000010005e3a17c9. The second word is the same for all UIDs, so two of them
    // differ only in the first eight digits. Sixteen digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%08x%08x", 0x1000 + index, 0x5e3a17c9u);
    return text;
}

// Writes a UID file of the first kKnown UIDs and a listing of those same UIDs followed by kNew
// more, so a correct comparison leaves exactly the tail of the listing.
struct Fixture {
    std::filesystem::path folder;
    std::string uidPath;
    std::vector<std::string> listing;
    size_t toFetch = 0;

    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / ("quarn-bench-uid-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        uidPath = (folder / "user@host.uid").string();
        std::string file = CEmlUIDCache::kHeader;
        // The hour 480000 is below 2^24, so it fills the low 24 bits and the 2 sits above them:
        // 480000 + 33554432 = 34034432.
        const std::string value = std::to_string(480000 + (2 << 24));
        for (int i = 0; i < kKnown; ++i)
            file += UIDOf(i) + ":" + value + ";";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a round reads it.
        std::ofstream(uidPath, std::ios::binary) << file;
        for (int i = 0; i < kKnown + kNew; ++i)
            listing.push_back(UIDOf(i));
    }
    ~Fixture()
    {
        // With an error code remove_all reports a failure instead of throwing, which out of a
        // destructor would end the program.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

// The listing is built anew in each round because Compare cuts it down to the UIDs to fetch. The
// count and the first remaining UID are then checked.
bool CacheRound(const Fixture& fixture, CEmlUIDCache& cache)
{
    CEmlUIDList listing;
    int number = 1;
    for (const std::string& uid : fixture.listing)
        listing.Add("", std::to_string(number++), uid);
    // The cache object outlives the round, so its table is reset to make each round start from the
    // file, as the reference does.
    cache.ResetTable();
    if (cache.Compare(kNow, &listing, false, nullptr) != kUIDCacheOk)
        return false;
    return listing.Count() == kNew && listing.At(0)->UID() == UIDOf(kKnown);
}

bool ReferenceRound(const Fixture& fixture)
{
    std::ifstream in(fixture.uidPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    const std::string header = CEmlUIDCache::kHeader;
    if (text.compare(0, header.size(), header) == 0)
        text.erase(0, header.size());
    std::unordered_set<std::string> known;
    size_t start = 0;
    // Cuts entries of the form uid:value; down to the UID. In "ab:7;cd" the first entry ends at 4
    // with its colon at 2, giving "ab"; the second has neither mark, so the whole rest "cd" is
    // taken.
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const size_t colon = text.find(':', start);
        known.insert(text.substr(start, (colon < end ? colon : end) - start));
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> listing;
    std::unordered_set<std::string> listed;
    int number = 1;
    for (const std::string& uid : fixture.listing) {
        listing.emplace_back(std::to_string(number++), uid);
        listed.insert(uid);
    }
    std::vector<std::pair<std::string, std::string>> fetch;
    for (auto& entry : listing)
        if (listed.count(entry.second) && !known.count(entry.second))
            fetch.push_back(std::move(entry));
    // The size is compared first, so fetch[0] is not read from an empty vector.
    return fetch.size() == kNew && fetch[0].second == UIDOf(kKnown);
}

void BM_UIDCacheCompare(benchmark::State& state)
{
    Fixture fixture;
    CEmlUIDCache cache;
    cache.SetFileName(fixture.uidPath);
    static const char* const kFailure[2] = {"the cache fetched the wrong UIDs", "the reference fetched the wrong UIDs"};
    InterleaveRounds(state, "unordered_set", kKnown + kNew, kFailure, [&](int side) -> std::optional<double> {
        return TimedRound([&] { return side == 0 ? CacheRound(fixture, cache) : ReferenceRound(fixture); });
    });
}
BENCHMARK(BM_UIDCacheCompare)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
