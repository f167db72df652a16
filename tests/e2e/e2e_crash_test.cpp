// quarn and its archive store killed with SIGKILL at random moments while
// smtp-source loads the SMTP server (20 sessions, messages of 5 KB) and a
// python3 sender records every message answered 250, each with a Message-ID
// of its own; quarn is started again after each kill (the store alone is
// started again by quarn). Once the queues drain, every recorded message has
// reached smtp-sink (or, after an unclean end, was kept aside whole in the
// Error store) and every recorded message is in the archive store, whose
// rows are counted page by page: none is lost. Duplicates are counted and reported, not refused: a message
// delivered but not yet marked sent when quarn was killed goes again.
// 20 rounds; 3 in the shorter tier, one of each kind of kill.
#include "e2e_world.h"

#include "tests/support/net/loopback_http.h"
#include "tests/support/smtp_reply_python.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Sends messages over connections one after another until the stop file
// exists, and writes "<name> <number>" for each message answered 250 into
// the record file as soon as the answer came (after kPythonSMTPReply).
constexpr char kSenderScript[] = R"PY(
import os, socket, sys, time
port, record, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
out = open(record, 'a', buffering=1)
filler = ''.join('Line %04d of the crash test message body, long enough for five kilobytes.\r\n' % k for k in range(66))
def message(i):
    head = ('From: ann@local.test\r\nTo: bob@remote.test\r\nSubject: Crashword c%d\r\n'
            'Message-ID: <c%d@local.test>\r\n\r\n' % (i, i))
    return (head + filler).encode()
i = 0
while not os.path.exists(stop):
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=30)
    except OSError:
        time.sleep(0.05)
        continue
    f = s.makefile('rb')
    try:
        reply(f)
        s.sendall(b'EHLO crash.test\r\n'); reply(f)
        while not os.path.exists(stop):
            i += 1
            s.sendall(b'MAIL FROM:<ann@local.test>\r\n'); reply(f)
            s.sendall(b'RCPT TO:<bob@remote.test>\r\n'); reply(f)
            s.sendall(b'DATA\r\n'); reply(f)
            s.sendall(message(i) + b'.\r\n')
            answer = reply(f)
            if answer.startswith('250 Message received: '):
                out.write('%s %d\n' % (answer[len('250 Message received: '):].strip(), i))
    except OSError:
        pass
    s.close()
)PY";

// The numbers the sender recorded, with the name quarn gave each.
std::map<int, std::string> Recorded(const std::string& path)
{
    std::map<int, std::string> recorded;
    std::ifstream file(path);
    std::string name;
    int number = 0;
    while (file >> name >> number)
        recorded[number] = name;
    return recorded;
}

// How often each crash message's number occurs among the sink's dumps. A
// dump counts once it holds the message's whole Message-ID (smtp-sink
// writes a dump while it takes the message); one that does not yet is read
// again when its size changed.
class CrashDumps {
public:
    explicit CrashDumps(const std::string& folder) : folder(folder) {}

    const std::map<int, int>& Count()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (counted.count(name))
                continue;
            std::error_code gone;
            const uintmax_t size = entry.file_size(gone);
            if (gone || sizes[name] == size)
                continue;
            sizes[name] = size;
            const std::string text = TempFolder::ReadPath(entry.path().string());
            const size_t at = text.find("\nMessage-ID: <c");
            if (at == std::string::npos)
                continue;
            char* end = nullptr;
            const long number = strtol(text.c_str() + at + 15, &end, 10);
            if (*end != '@')
                continue;
            counted.insert(name);
            ++counts[static_cast<int>(number)];
        }
        return counts;
    }

private:
    std::string folder;
    std::set<std::string> counted;
    std::map<std::string, uintmax_t> sizes;  // of the dumps not yet counted, as last read
    std::map<int, int> counts;
};

// How often each crash message is archived, by subject: every row the
// store's query port finds, page after page of the largest batch it gives
// (oldest first, so that rows indexed meanwhile come on later pages).
// False when a page was not answered.
bool ArchivedSubjects(int queryPort, std::map<std::string, int>& archived)
{
    archived.clear();
    constexpr int kPage = 500;
    for (int64_t start = 0;; start += kPage) {
        const HttpAnswer page =
            HttpGet(queryPort, "/?action=query&flags=255&index=eml&sort=date&subject=Crashword&batchstart=" +
                                   std::to_string(start) + "&batchlength=" + std::to_string(kPage));
        ArchiveResults results;
        if (page.status != 200 || !ParseArchiveResults(page.body, results))
            return false;
        for (const ArchiveResultRow& row : results.rows)
            if (const std::string* subject = row.Find("subject"))
                ++archived[*subject];
        if (static_cast<int64_t>(results.rows.size()) < kPage || start + kPage >= results.total)
            return true;
    }
}

// The numbers of the crash messages in the texts of message files.
std::set<int> NumbersIn(const std::vector<std::string>& texts)
{
    std::set<int> numbers;
    for (const std::string& text : texts)
        if (const size_t at = text.find("\nMessage-ID: <c"); at != std::string::npos)
            numbers.insert(atoi(text.c_str() + at + 15));
    return numbers;
}

}  // namespace

TEST(E2ECrash, NothingAnswered250IsLostWhenQuarnAndItsStoreAreKilled)
{
    if (const std::string missing = E2EMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    const bool brief = ShortTier();
    const int rounds = brief ? 3 : 20;
    E2EWorld world;
    E2ESettings settings;
    settings.postfix = false;
    settings.logLevel = "General";
    const std::string started = world.Start(settings);
    ASSERT_TRUE(started.empty()) << started;

    const std::string record = world.folder.Path("recorded.txt");
    const std::string stop = world.folder.Path("stop");
    const std::string port = std::to_string(world.smtpPort);
    const std::string senderScript = std::string(kPythonSMTPReply) + kSenderScript;
    const char* senderArgv[] = {"/usr/bin/python3", "-c", senderScript.c_str(), port.c_str(), record.c_str(),
                                stop.c_str(), nullptr};
    CChildProcess sender;
    SpawnOptions quiet;
    quiet.output = ChildStream::Null;
    quiet.error = ChildStream::Null;
    ASSERT_EQ(sender.Start(senderArgv[0], senderArgv, quiet), 0);

    const unsigned seed = static_cast<unsigned>(std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int storeKills = 0, quarnKills = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The load: 20 sessions of smtp-source, as many messages as the
        // round lets them send.
        const std::string smtp = "127.0.0.1:" + port;
        const char* loadArgv[] = {"/usr/sbin/smtp-source", "-s", "20", "-l", "5120", "-m", brief ? "200" : "100000",
                                  "-f", "load@local.test", "-t", "load@remote.test", smtp.c_str(), nullptr};
        CChildProcess load;
        ASSERT_EQ(load.Start(loadArgv[0], loadArgv, quiet), 0);
        // The sender is under way before the kill.
        const size_t before = Recorded(record).size();
        ASSERT_TRUE(WaitUntil([&] { return Recorded(record).size() > before; }, 120000)) << world.Logs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2000));
        // The store alone, quarn alone (its store ends with it), or both at
        // once; the shorter tier takes each once.
        const int victim = brief ? round % 3 : static_cast<int>(random() % 3);
        const int storePid = world.StorePid();
        if (victim != 1 && storePid)
            kill(storePid, SIGKILL);
        if (victim == 0 && storePid) {
            ++storeKills;
            // quarn starts its store again.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const int again = world.StorePid();
                    return again != 0 && again != storePid && OstrelAnswersReady(world.store.index);
                },
                180000))
                << world.Logs();
        } else {
            ++quarnKills;
            ASSERT_TRUE(world.KillQuarn());
            const std::string relaunched = world.LaunchQuarn();
            ASSERT_TRUE(relaunched.empty()) << relaunched;
        }
        load.Signal(SIGKILL);
        load.Wait(30000, nullptr);
    }
    world.folder.Write("stop", "");
    ASSERT_EQ(sender.Wait(120000, nullptr), CChildProcess::kEnded);
    const std::map<int, std::string> recorded = Recorded(record);
    ASSERT_FALSE(recorded.empty());

    // Every recorded message reaches the sink, or was kept aside after an
    // unclean end; the queues drain.
    CrashDumps dumps(world.sink.dumps);
    std::set<int> keptAside;
    auto missing = [&] {
        const std::map<int, int>& delivered = dumps.Count();
        keptAside = NumbersIn(world.StoreTexts("emailerror"));
        int count = 0;
        for (const auto& [number, name] : recorded)
            count += !delivered.count(number) && !keptAside.count(number);
        return count;
    };
    const char* const kWorking[] = {"emailrecv", "emailin", "emailprocess", "emailqueue", "emailout", "emailretry"};
    auto waiting = [&] {
        int count = 0;
        for (const char* store : kWorking)
            count += world.StoreFiles(store);
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return missing() == 0 && waiting() == 0; }, 600000, 100))
        << missing() << " recorded messages neither delivered nor kept aside, " << waiting() << " still queued\n"
        << world.Logs();
    // What is still queued counts as not lost.
    std::set<int> queued;
    for (const char* store : {"emailqueue", "emailretry"})
        for (int number : NumbersIn(world.StoreTexts(store)))
            queued.insert(number);
    const std::map<int, int> delivered = dumps.Count();
    int lost = 0, duplicated = 0;
    for (const auto& [number, name] : recorded) {
        const auto found = delivered.find(number);
        if (found == delivered.end() && !keptAside.count(number) && !queued.count(number)) {
            ++lost;
            ADD_FAILURE() << "lost: number " << number << " <" << name << ">";
        }
        duplicated += found != delivered.end() && found->second > 1;
    }

    // Every message answered 250 is archived, once the store caught up:
    // those kept aside in the Error store as well.
    std::map<std::string, int> archived;
    auto unarchived = [&] {
        if (!ArchivedSubjects(world.store.query, archived))
            return -1;
        int count = 0;
        for (const auto& [number, name] : recorded)
            count += !archived.count("Crashword c" + std::to_string(number));
        return count;
    };
    int left = -1;
    EXPECT_TRUE(WaitUntil([&] { return (left = unarchived()) == 0; }, 300000, 250))
        << left << " of " << recorded.size() << " messages answered 250 are not archived (" << archived.size()
        << " archived; -1: the store did not answer)\n"
        << world.Logs();
    int archivedTwice = 0;
    for (const auto& [subject, times] : archived)
        archivedTwice += times > 1;

    std::cout << "crash loop: " << rounds << " rounds (" << quarnKills << " kills of quarn, " << storeKills
              << " of the store alone); " << recorded.size() << " messages answered 250, "
              << recorded.size() - lost << " found (" << delivered.size() << " delivered, " << keptAside.size()
              << " kept aside in the Error store, " << queued.size() << " still queued), " << lost << " lost, "
              << duplicated << " delivered more than once, " << archived.size() << " archived, " << archivedTwice
              << " archived more than once\n";
    RecordProperty("answered", static_cast<int>(recorded.size()));
    RecordProperty("lost", lost);
    RecordProperty("duplicated", duplicated);
    EXPECT_EQ(world.StopQuarn(), 0);
}
