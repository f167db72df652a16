// Mail imports beside plain references doing the same work on the same bytes,
// rounds taken in turn (interleaved_rounds.h):
// - a maildir import of 20,000 messages of 20 KB into Input (read, envelope,
//   message file written and synced under a temporary name, renamed, moved
//   into Input) beside a loop that reads each file and writes it with write,
//   fsync and rename into the Input folder;
// - importing the same 20,000 messages as ".eml" files of a PST file's
//   extracted folders (the PST scan's and the Exchange import's road) beside
//   the maildir import of them;
// - splitting an mbox file (256 MB by default: QUARN_BENCH_MBOX_MB sets
//   the size) into messages beside python3's mailbox module reading every
//   message's bytes (mailbox.mbox, get_bytes).
#include "archive/imports/maildir_import.h"
#include "archive/imports/pst_import.h"
#include "archive/readers/mbox_source.h"
#include "bench/bench_folder.h"
#include "bench/interleaved_rounds.h"
#include "message/email.h"
#include "tests/support/run_tool.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each benchmark builds its input once and passes InterleaveRounds a callback that runs one side:
// 0 is the import or split being measured, 1 what it is compared with. The callback returns the
// seconds of the round, or no value when the result does not add up. The two import benchmarks
// empty Input before each round and count its files afterwards, both outside the clock.
// BenchImportHost stands in for the program around the importers: it gives fixed answers to their
// checks and moves finished files into Input, where they are counted.
constexpr int kMaildirMessages = 20000;
constexpr size_t kMessageBytes = 20 * 1024;

// A 20 KB message with LF line ends, as a maildir keeps it.
std::string MaildirMessage(int i)
{
    // The Message-ID and the subject carry i, so no two messages are the same, while senders and
    // recipients repeat in cycles of 50 and 7.
    std::string text = "Return-Path: <sender" + std::to_string(i % 50) + "@example.org>\nDelivered-To: user" +
                       std::to_string(i % 7) + "@example.com\nMessage-ID: <import" + std::to_string(i) +
                       "@example.org>\nFrom: Sender <sender@example.org>\nTo: user@example.com\nSubject: import " +
                       std::to_string(i) + "\nDate: Tue, 3 Jun 2008 11:22:33 +0000\n\n";
    while (text.size() < kMessageBytes)
        text += "A line of body text, about seventy bytes long, repeated to fill it up.\n";
    // Cut one byte short and closed with a line end, so each message is exactly 20,480 bytes and
    // its last line is complete.
    text.resize(kMessageBytes - 1);
    text += "\n";
    return text;
}

// Moves finished files into Input as the Archiver does (a rename).
class BenchImportHost : public CImportHost {
public:
    explicit BenchImportHost(std::string working) : working(std::move(working)) {}
    // This and the checks below return constants, so the host adds next to nothing to the time of
    // an import.
    int QueueInputForIndex(CThread*) override { return 0; }
    int IsArchiveStoreReady() override { return 1; }
    int CheckMailbox(const char*) override { return 1; }
    int CheckFolder(const char*) override { return 1; }
    int CheckMessage(CEmail&) override { return 1; }
    int AddFileToInput(const char* path) override
    {
        // Keeps the file's own name. A second file of the same name would replace the first, which
        // the count after the round would show as a missing message.
        const std::string target = working + "archive/input/" + fs::path(path).filename().string();
        return std::rename(path, target.c_str()) == 0 ? 1 : 0;
    }
    std::string WorkingFolder() override { return working; }
    void LogText(int, int, const std::string&) override {}

private:
    // Must end in a slash, because "archive/input/" is appended to it directly.
    std::string working;
};

bool ReadWholeFile(const std::string& path, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    fstat(fd, &info);
    // The caller passes the same string for file after file, so its memory is reused once it has
    // grown to the largest size.
    out.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // read may return fewer bytes than asked for, so it is repeated until the size is reached. An
    // error or an early end of file leaves done short, and the function returns false.
    while (done < out.size()) {
        const ssize_t got = read(fd, out.data() + done, out.size() - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done == out.size();
}

// The reference: read, write under a temporary name, fsync, rename into Input.
bool CopyIntoInput(const std::vector<std::string>& files, const std::string& staging, const std::string& input)
{
    std::string bytes;
    int n = 0;
    for (const std::string& file : files) {
        if (!ReadWholeFile(file, bytes))
            return false;
        const std::string name = "ref" + std::to_string(n++) + ".twml";
        // For the first file this is ".ref0.twml.tmp" in staging, later renamed to "ref0.twml".
        const std::string temporary = staging + "." + name + ".tmp";
        // O_EXCL makes the open fail if the temporary name already exists, so a leftover is
        // reported and not overwritten.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // A short write counts as a failure and is not continued. Both results are kept until
        // after close, so the descriptor is released on the failure path too.
        const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        const bool synced = fsync(fd) == 0;
        close(fd);
        // The renames come only after a successful fsync, so a file never gets its final name
        // before its content is on disk. There are two of them because the import also renames
        // first and moves into Input afterwards.
        if (!written || !synced || std::rename(temporary.c_str(), (staging + name).c_str()) != 0 ||
            std::rename((staging + name).c_str(), (input + name).c_str()) != 0)
            return false;
    }
    return true;
}

void ClearFolder(const std::string& folder)
{
    std::error_code error;
    // The folder itself stays. With the error code, a folder that does not exist yet gives an
    // empty loop and no exception, as can happen before the first round.
    for (const auto& entry : fs::directory_iterator(folder, error))
        fs::remove_all(entry.path(), error);
}

void BM_MaildirImportIntoInput(benchmark::State& state)
{
    BenchFolder folder;
    const std::string root = folder.path + "roots";
    std::vector<std::string> files;
    for (int i = 0; i < kMaildirMessages; ++i) {
        // Message 12345 becomes user5/Maildir/cur/12345.bench:2,S. Each of the ten mailboxes gets
        // 2,000 messages, and ":2,S" is the maildir suffix for a message that has been seen.
        const std::string path = root + "/user" + std::to_string(i % 10) + "/Maildir/cur/" + std::to_string(i) +
                                 ".bench:2,S";
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next one is begun.
        std::ofstream(path, std::ios::binary) << MaildirMessage(i);
        files.push_back(path);
    }
    const std::string working = folder.path + "work/";
    const std::string input = working + "archive/input/";
    const std::string staging = folder.path + "staging/";
    fs::create_directories(input);
    fs::create_directories(staging);
    const char* const failure[2] = {"the import failed", "the reference copy failed"};
    InterleaveRounds(state, "copy_fsync", kMaildirMessages, failure, [&](int side) -> std::optional<double> {
        // Both sides start from an empty Input and without anything an earlier round left under
        // data.
        ClearFolder(input);
        ClearFolder(working + "data");
        if (side == 1)
            return TimedRound([&] { return CopyIntoInput(files, staging, input); });
        // A new importer for each round, so nothing held in memory carries over. Making and
        // configuring it is not timed.
        CMailDirImport source(std::make_unique<BenchImportHost>(working));
        ArchiveSourceSetUp setUp;
        setUp.folders = {root};
        source.SetUp(setUp);
        source.SetSchedule(1, 1000, 0);
        const std::optional<double> seconds = TimedRound([&] {
            // Must come before the loop, which makes one RunPass for each entry of the mailbox
            // list. Listing the mailboxes counts as part of the import's time.
            source.SetUpMailboxList();
            int visited = 0;
            for (size_t step = 0; step < source.Mailboxes().size(); ++step)
                source.RunPass(visited);
            return true;
        });
        std::error_code error;
        // The timed function above returns true whatever happens, so this count decides whether
        // the round is valid. An unreadable folder counts as 0 files.
        const auto taken = std::distance(fs::directory_iterator(input, error), fs::directory_iterator());
        if (taken != kMaildirMessages)
            return std::nullopt;
        return seconds;
    });
}
BENCHMARK(BM_MaildirImportIntoInput)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

// The 20,000 messages once as a maildir tree (ten mailboxes) and once as the
// folders a PST file's extraction gives (ten folders of ".eml" files).
void BM_ExtractedFoldersIntoInput(benchmark::State& state)
{
    BenchFolder folder;
    const std::string root = folder.path + "roots";
    const std::string extracted = folder.path + "extracted";
    for (int i = 0; i < kMaildirMessages; ++i) {
        // Both trees get the same bytes, so the two sides differ only in the folder layout and the
        // import code.
        const std::string message = MaildirMessage(i);
        const std::string maildir = root + "/user" + std::to_string(i % 10) + "/Maildir/cur/" + std::to_string(i) +
                                    ".bench:2,S";
        const std::string eml = extracted + "/Folder " + std::to_string(i % 10) + "/" + std::to_string(i) + ".eml";
        fs::create_directories(fs::path(maildir).parent_path());
        fs::create_directories(fs::path(eml).parent_path());
        std::ofstream(maildir, std::ios::binary) << message;
        std::ofstream(eml, std::ios::binary) << message;
    }
    const std::string working = folder.path + "work/";
    const std::string input = working + "archive/input/";
    fs::create_directories(input);
    auto inInput = [&] {
        std::error_code error;
        return std::distance(fs::directory_iterator(input, error), fs::directory_iterator());
    };
    const char* const failure[2] = {"the extracted folders' import failed", "the maildir import failed"};
    InterleaveRounds(state, "maildir_import", kMaildirMessages, failure, [&](int side) -> std::optional<double> {
        ClearFolder(input);
        ClearFolder(working + "data");
        std::optional<double> seconds;
        if (side == 0) {
            // The folders are already extracted, so the round calls ImportExtractedFolders
            // directly. /usr/bin/true does nothing and reports success.
            CPSTImport source(std::make_unique<BenchImportHost>(working), "/usr/bin/true");
            source.Setup("pstscan", "pstqueue", "pstscan.cfg", folder.path, 0, 0, 1);
            source.SetSchedule(1, 1000, 0);
            seconds = TimedRound([&] {
                CStatFile pst;
                // No such file is made here; pst is loaded only because ImportExtractedFolders
                // takes it as an argument.
                source.LoadStat(extracted + ".pst", pst);
                return source.ImportExtractedFolders(extracted, 0, 0, pst) == 1;
            });
        } else {
            CMailDirImport source(std::make_unique<BenchImportHost>(working));
            ArchiveSourceSetUp setUp;
            setUp.folders = {root};
            source.SetUp(setUp);
            source.SetSchedule(1, 1000, 0);
            seconds = TimedRound([&] {
                source.SetUpMailboxList();
                int visited = 0;
                for (size_t step = 0; step < source.Mailboxes().size(); ++step)
                    source.RunPass(visited);
                return true;
            });
        }
        // Checked for both sides, in addition to the return value of the extracted folders'
        // import.
        if (inInput() != kMaildirMessages)
            return std::nullopt;
        return seconds;
    });
}
BENCHMARK(BM_ExtractedFoldersIntoInput)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

void BM_MboxSplit(benchmark::State& state)
{
    const char* size = std::getenv("QUARN_BENCH_MBOX_MB");
    // An unset variable gives 256; otherwise the value is read as a decimal number.
    const size_t megabytes = size ? std::strtoul(size, nullptr, 10) : 256;
    BenchFolder folder;
    const std::string path = folder.path + "big.mbox";
    int64_t messages = 0;
    {
        // The block closes the stream and so writes out its buffer before either side opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        size_t written = 0;
        // The shift turns megabytes into bytes: 256 gives 268,435,456. The file ends with a whole
        // message, so it may exceed that by less than one message, and it holds about 13,000 of
        // them.
        while (written < megabytes << 20) {
            // An mbox message starts at a line beginning with "From " and a space. The generated
            // text has only the "From:" header, so no message is split in the middle.
            const std::string from = "From sender" + std::to_string(messages % 50) + "@example.org Tue Jun  3 11:22:33 2008\n";
            // The added line end leaves a blank line before the next separator, as the mbox format
            // has it.
            const std::string message = MaildirMessage(static_cast<int>(messages)) + "\n";
            out << from << message;
            written += from.size() + message.size();
            ++messages;
        }
    }
    // Prints how many messages have at least one byte, the same count the other side makes, so
    // both can be checked against messages.
    const std::string script =
        "import mailbox, sys\n"
        "box = mailbox.mbox(sys.argv[1], create=False)\n"
        "n = 0\n"
        "for key in box.iterkeys():\n"
        "    n += len(box.get_bytes(key)) > 0\n"
        "print(n)\n";
    const char* const failure[2] = {"the split failed", "python3's mailbox module failed"};
    // The amount of work is given in megabytes here, where the other two benchmarks give a number
    // of messages.
    InterleaveRounds(state, "python_mailbox", static_cast<double>(megabytes), failure,
                     [&](int side) -> std::optional<double> {
                         if (side == 1)
                             return TimedRound([&] {
                                 const ToolResult run = RunTool({"/usr/bin/python3", "-c", script, path}, 3600000);
                                 // The output is parsed only after a clean exit, since std::stoll
                                 // throws on text without a number. The time includes starting the
                                 // interpreter.
                                 return run.exitCode == 0 && std::stoll(run.output) == messages;
                             });
                         return TimedRound([&] {
                             // Opened inside the timed part, as the script opens its mailbox too.
                             CMboxSource box("Bench", path);
                             int flags = 0;
                             int64_t count = 0;
                             // A null pointer ends the loop, and each message is released when the
                             // next one replaces it.
                             for (auto email = box.FirstMessage(&flags); email; email = box.NextMessage(&flags))
                                 count += email->GetSize() > 0;
                             return count == messages;
                         });
                     });
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_MboxSplit)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
