// The PST scan with a stand-in extractor that copies a prepared folder tree
// of ".eml" files (or fails as the test asks): what is imported, what is
// remembered, deletion only after a whole import, a locked file waited for,
// failed extractions marked handled; and pstextract itself with a stand-in
// and the real readpst.
#include "archive/imports/pst_import.h"

#include "tests/archive/extractor_tree.h"
#include "tests/archive/import_host_fake.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// Builds a small mail with LF line ends. The id goes into the Message-ID, the subject and the
// text, so one id identifies the message wherever a test looks. The fixed "/o=corp/cn=anna" in the
// body shows whether address mapping stays within the header.
std::string PstMessage(const std::string& id, const std::string& from = "someone@example.org")
{
    return "From: " + from + "\nMessage-ID: <" + id + "@example.org>\nSubject: message " + id + "\n\nText of " + id +
           " from /o=corp/cn=anna\n";
}

// Each test gets its own temporary folder, and everything passes through files in it. AddPst puts
// a file into scan/ and its prepared result into trees/, the source made by Make runs the shell
// script as its extractor, and the script logs its arguments to calls.txt. The tests then compare
// the host's input, the scan folder and that log.
class PstScan : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the host works in a folder inside it.
    TempFolder folder;
    std::unique_ptr<FakeImportHost> host;
    std::string scan, trees, extractor, calls;

    void SetUp() override
    {
        host = std::make_unique<FakeImportHost>(folder.Path("work/"));
        scan = folder.Path("scan");
        trees = folder.Path("trees");
        // The script appends its line here before it looks at the .nodone and .fail markers, so
        // runs that fail are counted too.
        calls = folder.Path("calls.txt");
        std::filesystem::create_directories(scan);
        // Records its arguments, then copies trees/<file name>/ into the
        // out folder and writes "Completed"; trees/<name>.fail makes it
        // write a failure, trees/<name>.nodone end without a word.
        extractor = folder.Write("bin/extractor",
                                 "#!/bin/sh\n"
                                 "printf '%s ' \"$@\" >> '" + calls + "'; echo >> '" + calls + "'\n"
                                 "while [ $# -gt 0 ]; do case \"$1\" in -pst) pst=$2; shift;; -outfolder) out=$2; shift;;"
                                 " -done) done=$2; shift;; esac; shift; done\n"
                                 "name=${pst##*/}\n"
                                 "[ -e '" + trees + "/'\"$name.nodone\" ] && exit 1\n"
                                 "if [ -e '" + trees + "/'\"$name.fail\" ]; then echo 'readpst failed (1)' > \"$done\"; exit 1; fi\n"
                                 "mkdir -p \"$out\" && cp -r '" + trees + "/'\"$name\"/. \"$out\"/\n"
                                 "echo Completed > \"$done\"\n");
        // The script is started as a program, so its owner needs the execute permission.
        chmod(extractor.c_str(), 0700);
    }

    // The source works on the fixture's host, so a test can make the host fail or read what was
    // imported while the source is still in use. The returned source must not outlive the fixture.
    std::unique_ptr<CPSTImport> Make(int deleteFiles)
    {
        auto source = std::make_unique<CPSTImport>(std::make_unique<SharedImportHost>(*host), extractor);
        EXPECT_EQ(source->Setup("pstscan", "pstqueue", "pstscan.cfg", scan, deleteFiles, 0, 1),
                  CArchiveImport::kImportOk);
        source->SetSchedule(1, 1000, 0);
        return source;
    }

    // A PST file and the tree its extraction gives.
    void AddPst(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        folder.Write("scan/" + name, "!BDN not really a PST file");
        ReplaceTree(folder, "trees/" + name, files);
    }

    // No argument holds a line end, so the number of line ends in the log is the number of
    // extractor runs.
    int Calls() const
    {
        const std::string text = TempFolder::ReadPath(calls);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(PstScan, ExtractsImportsTheFoldersAndRemembersTheFile)
{
    // Maps the sender of message 1. The same text also stands in that message's body, where it has
    // to survive.
    folder.Write("work/data/pstscan/addrmap.dat", "/o=corp/cn=anna->anna@corp.example\r\n");
    // Besides the messages to import, the tree holds two files to pass over: root.eml, which lies
    // in no folder, and notes.txt, which is no ".eml" file. Inbox/Sub checks that nested folders
    // are read.
    AddPst("anna.pst", {{"root.eml", PstMessage("root")},
                        {"Inbox/1.eml", PstMessage("1", "/o=corp/cn=anna")},
                        {"Inbox/notes.txt", "not a message"},
                        {"Inbox/Sub/2.eml", PstMessage("2")},
                        {"Sent Items/3.eml", PstMessage("3")}});
    auto source = Make(0);
    EXPECT_EQ(source->Step(), 1);
    // A multiset, so a message handed over twice would fail the comparison as well.
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"1", "2", "3"}))
        << "files directly in the tree are not imported";
    // Pins the whole command line. The out folder is the file's path with ".pst" replaced by
    // "folders", while the completion file keeps the full name and adds ".done". 21600 seconds is
    // the limit when none is set, that is 6 hours. The space at the end comes from the script's
    // printf, which writes one after each argument.
    EXPECT_EQ(TempFolder::ReadPath(calls),
              "-pst " + scan + "/anna.pst -outfolder " + scan + "/annafolders -cfg " + folder.Path("work/pstscan.cfg") +
                  " -done " + scan + "/anna.pst.done -timeout 21600 -folders \n");
    // The address map changed the header, not the body; line ends are CR LF.
    std::string all;
    // The texts are joined because the checks below need no particular file order.
    for (const std::string& file : host->InputFiles())
        all += TempFolder::ReadPath(file);
    EXPECT_NE(all.find("From: anna@corp.example\r\n"), std::string::npos);
    EXPECT_NE(all.find("Text of 1 from /o=corp/cn=anna\r\n"), std::string::npos);
    // After a whole import the completion file and the extracted tree are removed, while the PST
    // file stays because Make(0) turns deletion off.
    EXPECT_FALSE(folder.Exists("scan/anna.pst.done"));
    EXPECT_FALSE(folder.Exists("scan/annafolders"));
    EXPECT_TRUE(folder.Exists("scan/anna.pst"));

    // Handled: the next scans leave it alone.
    host->ClearInput();
    // A scan that finds nothing new still returns 1, so the proof that the file was skipped is the
    // unchanged run count and the empty input.
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(Calls(), 1);
    EXPECT_TRUE(host->InputFiles().empty());
}

TEST_F(PstScan, TheExtractorGetsTheConfiguredTimeLimit)
{
    AddPst("limited.pst", {{"Inbox/1.eml", PstMessage("1")}});
    // Make is not used here because its Setup call takes no time limit; the set-up structure
    // carries one.
    auto source = std::make_unique<CPSTImport>(std::make_unique<SharedImportHost>(*host), extractor);
    ArchiveSourceSetUp setUp;
    setUp.pstPath = scan;
    // Given in minutes but passed on in seconds: 2 becomes "-timeout 120".
    setUp.extractMinutes = 2;
    ASSERT_EQ(source->SetUp(setUp), CArchiveImportSource::kSetUpOk);
    source->SetSchedule(1, 1000, 0);
    EXPECT_EQ(source->Step(), 1);
    // The spaces on both sides make the match cover the whole argument, so 1200 would not pass for
    // 120.
    EXPECT_NE(TempFolder::ReadPath(calls).find(" -timeout 120 "), std::string::npos) << TempFolder::ReadPath(calls);
}

TEST_F(PstScan, DeletedOnlyAfterAWholeImportAndJournalFilesSaySo)
{
    // The file name contains "journal", which is what adds "-journal" to the command line;
    // anna.pst is run without it.
    AddPst("debugjournal.pst", {{"Inbox/1.eml", PstMessage("1")}, {"Inbox/2.eml", PstMessage("2")}});
    auto source = Make(1);
    // A message that cannot be handed over: the file stays whole, its
    // extraction is kept, and the next scan imports the folders again.
    host->failInput = 1;
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(folder.Read("scan/debugjournal.pst"), "!BDN not really a PST file");
    EXPECT_TRUE(folder.Exists("scan/debugjournal.pst.done"));
    // Message 1 was the one refused. Message 2 still arrived, so one failure does not end the
    // import of the remaining messages.
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"2"}));
    EXPECT_NE(TempFolder::ReadPath(calls).find(" -folders -journal \n"), std::string::npos);

    host->ClearInput();
    // The completion file left by the first scan lets this one go straight to the import. The
    // whole tree is read again, so message 2 is handed over a second time.
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(Calls(), 1) << "the extraction is not run again";
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"1", "2"}));
    EXPECT_FALSE(folder.Exists("scan/debugjournal.pst"));
    EXPECT_FALSE(folder.Exists("scan/debugjournalfolders"));
    EXPECT_TRUE(host->Logged("PST Scan: Deleting PST file '" + scan + "/debugjournal.pst'"));

    // Its state went back to 0: a new file of the same name is imported.
    host->ClearInput();
    // If the name were still remembered as handled, this file would be skipped just as anna.pst is
    // on its second scan.
    AddPst("debugjournal.pst", {{"Inbox/9.eml", PstMessage("9")}});
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"9"}));
}

TEST_F(PstScan, FailedExtractionsAreMarkedHandled)
{
    AddPst("broken.pst", {{"Inbox/1.eml", PstMessage("1")}});
    // This marker makes the extractor write a reason into the completion file, while .nodone below
    // makes it exit without creating one.
    folder.Write("trees/broken.pst.fail", "");
    AddPst("silent.pst", {{"Inbox/2.eml", PstMessage("2")}});
    folder.Write("trees/silent.pst.nodone", "");
    // Deletion is turned on, so the file that is still there at the end was kept because its
    // import failed.
    auto source = Make(1);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Step(), 1);
    // The bound is far below the 21600 second limit, so a wait for the missing completion file
    // would show.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "an extractor that ended is not awaited";
    EXPECT_TRUE(host->InputFiles().empty());
    // The text after the colon is what the extractor wrote to the completion file. The silent
    // extractor leaves no such text, and its log line is expected without a reason.
    EXPECT_TRUE(host->Logged("PST Scan: Extraction for PST file '" + scan +
                             "/broken.pst' failed to complete: readpst failed (1)"));
    EXPECT_TRUE(host->Logged("PST Scan: Extraction for PST file '" + scan + "/silent.pst' failed to complete"));
    EXPECT_TRUE(folder.Exists("scan/broken.pst")) << "a file not imported is never deleted";
    EXPECT_EQ(source->Step(), 1);
    // One run for each of the two files, both from the first scan.
    EXPECT_EQ(Calls(), 2) << "not tried again";
}

TEST_F(PstScan, AFileAnotherProgramHoldsIsWaitedFor)
{
    AddPst("held.pst", {{"Inbox/1.eml", PstMessage("1")}});
    // python3 holds the file locked for two seconds.
    const std::string marker = folder.Path("locked");
    // The marker file is created after flock has returned, so once it exists the lock is held. The
    // lock goes when the process ends.
    const std::string script = "import fcntl, sys, time\nf = open(sys.argv[1])\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                               "open(sys.argv[2], 'w').close()\ntime.sleep(2)\n";
    const std::string pst = scan + "/held.pst";
    const char* const argv[] = {"python3", "-c", script.c_str(), pst.c_str(), marker.c_str(), nullptr};
    CChildProcess holder;
    SpawnOptions options;
    ASSERT_EQ(holder.Start(argv[0], argv, options), 0);
    // python3 may take seconds to start on a busy machine.
    for (int i = 0; i < 1200 && !folder.Exists("locked"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The loop above gives up after 1200 waits of 25 ms, about 30 seconds. Without the lock in
    // place the timing below would prove nothing.
    ASSERT_TRUE(folder.Exists("locked"));
    auto source = Make(0);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(source->Step(), 1);
    // The holder's two seconds began before the marker was noticed, so less than that is left when
    // the clock starts. 900 ms leaves room for this and still shows a real wait.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    // The message arrives within the same Step, so the file was waited for and not put off to a
    // later scan.
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"1"}));
    EXPECT_EQ(holder.Wait(10000, nullptr), CChildProcess::kEnded);
}

TEST(PstExtract, RunsReadpstAndWritesTheCompletionFile)
{
    TempFolder folder;
    // A stand-in readpst that records its arguments and makes one message.
    const std::string fake = folder.Write("fakebin/readpst",
                                          "#!/bin/sh\nprintf '%s ' \"$@\" > '" + folder.Path("readpst.txt") +
                                              "'\nfor last; do :; done\n"
                                              "case \"$last\" in *bad*) echo 'not a PST file' >&2; exit 1;; esac\n"
                                              "mkdir -p \"$5/Inbox\" && echo 'Subject: x' > \"$5/Inbox/1.eml\"\n");
    chmod(fake.c_str(), 0700);
    const std::string path = folder.Path("fakebin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
    // Setting PATH through env changes it for the child alone. The temporary folder is the working
    // folder, which is why relative file names are enough in the calls below.
    auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"env", "PATH=" + path, PstExtractProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunTool(argv, 30000, folder.Path().c_str());
    };
    ToolResult good = run({"-pst", "box.pst", "-outfolder", "boxfolders", "-cfg", "pstscan.cfg", "-done",
                           "box.pst.done", "-folders"});
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(folder.Read("box.pst.done"), "Completed\n");
    // The options -cfg and -folders are taken by pstextract and not passed on to readpst.
    EXPECT_EQ(folder.Read("readpst.txt"), "-e -b -q -o boxfolders box.pst ");
    EXPECT_TRUE(folder.Exists("boxfolders/Inbox/1.eml"));

    folder.Write("bad.pst", "x");
    ToolResult bad =
        run({"-pst", "bad.pst", "-outfolder", "badfolders", "-done", "bad.pst.done", "-journal", "-delete"});
    // Exit code 1 means that readpst failed; a command line that cannot be used gives 2 further
    // down.
    EXPECT_EQ(bad.exitCode, 1);
    // The completion file joins readpst's exit code with what it wrote to standard error.
    EXPECT_EQ(folder.Read("bad.pst.done"), "readpst failed (1): not a PST file\n");
    EXPECT_TRUE(folder.Exists("bad.pst")) << "-delete never takes a file that failed";

    // "-delete" takes the file once it was split whole.
    folder.Write("gone.pst", "x");
    EXPECT_EQ(run({"-pst", "gone.pst", "-outfolder", "gonefolders", "-cfg", "pst.cfg", "-delete", "-folders", "-done",
                   "gone.pst.done"})
                  .exitCode,
              0);
    EXPECT_EQ(folder.Read("gone.pst.done"), "Completed\n");
    EXPECT_FALSE(folder.Exists("gone.pst"));
    EXPECT_EQ(run({"-pst", "x.pst"}).exitCode, 2) << "no out folder or completion file";
    EXPECT_EQ(run({"-pst", "x.pst", "-outfolder", "o", "-done", "d", "-unknown"}).exitCode, 2);

    // A limit must be a whole number above zero: 0 is refused, and so is "5s" with its unit.
    EXPECT_EQ(run({"-pst", "x.pst", "-outfolder", "o", "-done", "d", "-timeout", "0"}).exitCode, 2);
    EXPECT_EQ(run({"-pst", "x.pst", "-outfolder", "o", "-done", "d", "-timeout", "5s"}).exitCode, 2);

    // The real readpst refuses a file that is no PST file, and says so.
    folder.Write("fake.pst", "!BDN not really a PST file");
    // Run without the changed PATH, so this part needs an installed readpst.
    ToolResult real = RunTool({PstExtractProgram(), "-pst", "fake.pst", "-outfolder", "fakefolders", "-done",
                               "fake.pst.done"},
                              30000, folder.Path().c_str());
    EXPECT_EQ(real.exitCode, 1) << real.output;
    // Compares just the start, because the exit code and the words after it are readpst's own.
    EXPECT_EQ(folder.Read("fake.pst.done").rfind("readpst failed (", 0), 0u) << folder.Read("fake.pst.done");
}

// A readpst that never ends is stopped at the time limit together with
// what it started, and the completion file says so.
TEST(PstExtract, AReadpstPastItsTimeLimitIsStoppedWithItsProcessGroup)
{
    TempFolder folder;
    // The shell starts sleep as a second process, notes its id and waits for it. Stopping the
    // shell alone would leave the sleep running, which is what the last check looks for.
    const std::string fake = folder.Write("fakebin/readpst", "#!/bin/sh\nsleep 300 &\necho $! > '" +
                                                                 folder.Path("sleeper.pid") + "'\nwait\n");
    chmod(fake.c_str(), 0700);
    folder.Write("slow.pst", "x");
    const std::string path = folder.Path("fakebin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
    // The limit under test is 1 second, and RunTool's own 60 seconds leave pstextract time to stop
    // readpst and write its completion file. "-delete" is given to show that a stopped run keeps
    // the PST file.
    ToolResult slow = RunTool({"env", "PATH=" + path, PstExtractProgram(), "-pst", "slow.pst", "-outfolder",
                               "slowfolders", "-done", "slow.pst.done", "-timeout", "1", "-delete"},
                              60000, folder.Path().c_str());
    EXPECT_EQ(slow.exitCode, 1) << slow.output;
    EXPECT_EQ(folder.Read("slow.pst.done"), "readpst did not end within 1 seconds and was stopped\n");
    EXPECT_TRUE(folder.Exists("slow.pst"));
    // The sleeper readpst started is gone too (or a zombie on its way out).
    const std::string sleeper = folder.Read("sleeper.pid");
    ASSERT_FALSE(sleeper.empty());
    // The id was written with a line end after it; stoi stops there, and to_string gives the bare
    // number for the path.
    const std::string stat = "/proc/" + std::to_string(std::stoi(sleeper)) + "/stat";
    // A signalled process may take a moment to disappear, so the state is polled for up to 10
    // seconds.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string text = std::filesystem::exists(stat) ? TempFolder::ReadPath(stat) : "";
            // The program name stands in brackets and may itself contain one, so the last ")"
            // marks its end. In "123 (sleep) Z 1" the four characters from there are ") Z ", the
            // state of a zombie.
            const size_t close = text.rfind(')');
            return text.empty() || (close != std::string::npos && text.compare(close, 4, ") Z ") == 0);
        },
        10000));
}

}  // namespace
