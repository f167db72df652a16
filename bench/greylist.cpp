// The greylist at 200,000 entries, beside the plain reference doing the
// same work on the same texts:
// - checks: CGreylist::Check of 100,000 known triplets (client address,
//   sender and recipient in mixed case; each passes and moves its entry on)
//   beside a std::unordered_map keyed by the lower-cased triplet texts
//   joined, whose value gets the same update. A round checks all 100,000.
// - saves: CGreylist::Save of the 200,000 entries (the file replaced whole:
//   written to a new file, synced and renamed over the old one) beside
//   writing the same bytes over the file with write(2) and fsync. A round
//   is one save.
// The entries were loaded from a file in an order other than theirs, so
// they lie in the heap in no order of the list's: the worst case of a
// greylist that took its entries from checks over a long time.
//
// Each iteration takes one round of each side, in turns (the counters give
// each side's rate and the ratio).
#include "bench/bench_folder.h"
#include "bench/interleaved_rounds.h"
#include "foundation/containers/sz_list.h"
#include "smtp/greylist.h"
#include "smtp/greylist_file.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kEntries = 200000;
constexpr int kChecks = 100000;
// Every entry was made a day before the clock's time, and passes.
constexpr time_t kNow = 1797372000;

time_t BenchNow()
{
    return kNow;
}

struct Triplet {
    std::string ip;
    std::string sender;
    std::string recipient;
};

const std::vector<Triplet>& Triplets()
{
    static const std::vector<Triplet> triplets = [] {
        std::mt19937 random(141);
        const char* domains[] = {"Example.com", "mail.example.net", "news.Example.org", "shop.test", "lists.test"};
        std::vector<Triplet> made;
        made.reserve(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            Triplet t;
            t.ip = std::to_string(random() % 223 + 1) + "." + std::to_string(random() % 256) + "." +
                   std::to_string(random() % 256) + "." + std::to_string(random() % 256);
            t.sender = "Sender" + std::to_string(random() % 50000) + "@" + domains[random() % 5];
            t.recipient = "user" + std::to_string(i) + "@" + domains[random() % 5];
            made.push_back(std::move(t));
        }
        return made;
    }();
    return triplets;
}

// The checks: known triplets in random order.
const std::vector<int>& CheckOrder()
{
    static const std::vector<int> order = [] {
        std::mt19937 random(8141);
        std::vector<int> made;
        for (int i = 0; i < kChecks; ++i)
            made.push_back(static_cast<int>(random() % kEntries));
        return made;
    }();
    return order;
}

CSZList* AllHours()
{
    auto* items = new CSZList(8);
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
        for (int hour = 0; hour < 24; ++hour)
            items->AddCopy((std::string(day) + std::to_string(hour)).c_str());
    }
    return items;
}

// A greylist of every triplet, each made a day ago, on a file in folder.
std::unique_ptr<CGreylist> FilledGreylist(const std::string& folder)
{
    auto greylist = std::make_unique<CGreylist>();
    greylist->SetPath((folder + "root.dat").c_str());
    greylist->SetClock(BenchNow);
    CSZList* hours = AllHours();
    greylist->Configure(1800, 3110400, 18000, 4, &hours);
    // Written as a file and loaded: the entries are made at once.
    std::string bytes(kGreylistMagic);
    CGreylistEntry entry;
    for (const Triplet& t : Triplets()) {
        entry.Set(GreylistAddressOf(t.ip.c_str()), t.sender.c_str(), t.recipient.c_str(), 0xFFFFFFFF);
        entry.time = static_cast<int32_t>(kNow - 86400);
        entry.passes = 1;
        AppendGreylistRecord(bytes, entry);
    }
    std::ofstream(folder + "root.dat", std::ios::binary) << bytes;
    greylist->Load();
    return greylist;
}

// The reference: the entry's fields under the joined lower-cased texts.
class CReferenceGreylist {
public:
    struct Entry {
        int32_t time;
        uint16_t attempts;
        uint16_t passes;
    };

    void Add(const Triplet& t, int32_t time)
    {
        Entry& entry = entries[Key(t.ip.c_str(), t.sender.c_str(), t.recipient.c_str())];
        entry = {time, 1, 1};
    }

    // The same decision as a greylist entry's for a triplet with a sender.
    int Check(const char* ip, const char* sender, const char* recipient, int64_t now)
    {
        auto found = entries.find(Key(ip, sender, recipient));
        if (found == entries.end()) {
            entries[key] = {static_cast<int32_t>(now), 1, 0};
            return kGreylistDefer;
        }
        Entry& entry = found->second;
        const int64_t lifetime = entry.passes ? 3110400 : 18000;
        if (entry.time < now - lifetime || now <= entry.time + 1800) {
            if (entry.time < now - lifetime)
                entry.time = static_cast<int32_t>(now);
            ++entry.attempts;
            return kGreylistDefer;
        }
        entry.time = static_cast<int32_t>(now - 1800 - 1);
        ++entry.passes;
        return kGreylistPass;
    }

private:
    const std::string& Key(const char* ip, const char* sender, const char* recipient)
    {
        key.assign(ip);
        key += '\0';
        key += sender;
        key += '\0';
        key += recipient;
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }

    std::unordered_map<std::string, Entry> entries;
    std::string key;
};

// Runs the checks of CheckOrder through check (a triplet to its result);
// false unless every one passed.
template <class Checker>
bool RunChecks(Checker check)
{
    int passed = 0;
    for (int i : CheckOrder())
        passed += check(Triplets()[i]) == kGreylistPass;
    return passed == kChecks;
}

void BM_Check(benchmark::State& state)
{
    BenchFolder folder;
    std::unique_ptr<CGreylist> greylist = FilledGreylist(folder.path);
    CReferenceGreylist reference;
    for (const Triplet& t : Triplets())
        reference.Add(t, static_cast<int32_t>(kNow - 86400));
    static const char* const kFailure[2] = {"a known triplet did not pass the greylist",
                                            "a known triplet did not pass the map"};
    InterleaveRounds(state, "unordered_map", kChecks, kFailure, [&](int side) {
        return TimedRound([&] {
            if (side == 0) {
                return RunChecks([&](const Triplet& t) {
                    return greylist->Check(t.ip.c_str(), t.sender.c_str(), t.recipient.c_str());
                });
            }
            return RunChecks([&](const Triplet& t) {
                return reference.Check(t.ip.c_str(), t.sender.c_str(), t.recipient.c_str(), BenchNow());
            });
        });
    });
}
BENCHMARK(BM_Check)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Writes bytes over path with write(2) and syncs it; false on any failure.
bool WriteAndSync(const std::string& path, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t at = 0; ok && at < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        ok = wrote > 0;
        at += ok ? static_cast<size_t>(wrote) : 0;
    }
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

void BM_Save(benchmark::State& state)
{
    BenchFolder folder;
    std::unique_ptr<CGreylist> greylist = FilledGreylist(folder.path);
    const Triplet& first = Triplets().front();
    // One check makes the greylist dirty, as the checks between saves do.
    auto touch = [&] { greylist->Check(first.ip.c_str(), first.sender.c_str(), first.recipient.c_str()); };
    touch();
    greylist->Save();
    std::ostringstream saved;
    saved << std::ifstream(folder.path + "root.dat", std::ios::binary).rdbuf();
    const std::string bytes = saved.str();
    const std::string plain = folder.path + "plain.dat";
    WriteAndSync(plain, bytes);
    static const char* const kFailure[2] = {"the greylist's save failed", "write or fsync failed"};
    InterleaveRounds(state, "write_fsync", kEntries, kFailure, [&](int side) {
        if (side == 0) {
            touch();
            return TimedRound([&] { return greylist->Save() == kGreylistOk; });
        }
        return TimedRound([&] { return WriteAndSync(plain, bytes); });
    });
}
BENCHMARK(BM_Save)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
