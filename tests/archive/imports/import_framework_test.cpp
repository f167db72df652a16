// The import sources' common base on a test clock and a test host: state
// files (read back by python3's struct), the mailbox pass (recently visited
// mailboxes, completed imports, the end of a single pass), the private
// folder's limit, and the hand-over of messages (the system's own mail
// never reaches Input, recipients split and cleaned, restrictions, a move
// into Input that fails).
#include "archive/imports/archive_import.h"
#include "tests/archive/import_host_fake.h"
#include "tests/support/python_lines.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/time.h>
#include <utime.h>
#include <vector>

namespace {

// The test clock's value in seconds, handed to the sources through ImportClock. SetUp takes it
// from the real time and it stands still for the rest of the test. It has to start near the real
// time because state files get their modification times from the file system, and those times
// decide whether a mailbox counts as recently visited.
time_t g_importNow = 0;
time_t ImportClock()
{
    return g_importNow;
}

// A source over a fixed list of mailboxes whose import records the visit.
class ListImport : public CArchiveImport {
public:
    ListImport(CImportHost& host, std::vector<std::string> list)
        : CArchiveImport(host, "ListImport", 0, ImportClock), found(std::move(list))
    {
    }
    // The mailboxes in the order they were imported. It grows from pass to pass and is never
    // cleared, so the tests compare the whole history and not just the last pass.
    std::vector<std::string> visited;
    // Overrides the set-up from a configuration and does nothing with it. The tests call the
    // base's Setup, spelled with a small u, which takes the folder names directly.
    int32_t SetUp(const ArchiveSourceSetUp&) override { return kSetUpOk; }

protected:
    // Hands over the list before it looks at its size, so an empty list is set as well and then
    // reported as kImportNoMailboxes.
    int32_t FindMailboxes() override
    {
        SetMailboxes(found);
        return found.empty() ? kImportNoMailboxes : kImportOk;
    }
    // Leaves a state with one folder line and a completion time equal to the clock. A toDate later
    // than the clock therefore makes the mailbox due again, once its state file is old enough.
    // Nothing is saved here: the state file the tests age afterwards is written by the pass that
    // called this.
    int32_t ImportMailbox(const std::string& mailbox, int64_t, int64_t, CStatFile& state) override
    {
        visited.push_back(mailbox);
        state.Update("INBOX", Now());
        state.completed = static_cast<int32_t>(Now());
        return kImportDone;
    }

private:
    std::vector<std::string> found;
};

class ImportFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_importNow = time(nullptr);
        host = std::make_unique<FakeImportHost>(folder.Path());
    }
    // Sets a file's modification time secondsAgo in the past.
    static void Age(const std::string& path, int secondsAgo)
    {
        // Counts from the real time like the file system does, not from g_importNow. The ASSERT
        // below leaves only this helper when it fails; the calling test goes on.
        const time_t then = time(nullptr) - secondsAgo;
        struct utimbuf times {then, then};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    std::string Raw(const char* text) { return text; }

    // Declared before host, so it is destroyed after it: the host, which was given this path, goes
    // first.
    TempFolder folder;
    std::unique_ptr<FakeImportHost> host;
};

TEST_F(ImportFramework, StateFileReadByPythonStruct)
{
    std::filesystem::create_directories(folder.Path("data"));
    CStatFile state;
    // Without a file Load returns 0 but still fixes the path to save to. In the file name '@' and
    // '.' become '_'.
    EXPECT_EQ(state.Load(folder.Path("data"), "user@example.com"), 0);
    EXPECT_EQ(state.GetPath(), folder.Path("data/user_example_com.stat"));
    state.completed = -1700000000;
    state.Update("INBOX", 1700000001);
    state.Update("Work:Projects", 5);
    // CR and LF would break the one-line-per-folder format, so each is written as '?'. Lookup
    // below still finds the line by the unchanged name.
    state.Update("Sent\r\nItems", 7);
    // A second update replaces the value where the line stands: INBOX stays first, with
    // 1700000002.
    state.Update("INBOX", 1700000002);
    ASSERT_TRUE(state.Save());
    // An independent reader checks the layout: four bytes of little-endian signed integer, then
    // text lines. Joining with '|' shows the whole text on one output line, and that no line end
    // follows the last entry. The script then writes a second file with CR LF ends, blank lines
    // and no final line end, for Load to read.
    const std::vector<std::string> lines = PythonLines(
        "import struct, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(struct.unpack('<i', data[:4])[0])\n"
        "print('|'.join(data[4:].decode().split('\\n')))\n"
        "open(sys.argv[2], 'wb').write(struct.pack('<i', 1234) + b'\\r\\nA:1\\r\\n\\r\\nB:c:2\\nC:3')\n",
        {state.GetPath(), folder.Path("data/written.stat")});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-1700000000");
    EXPECT_EQ(lines[1], "INBOX:1700000002|Work:Projects:5|Sent??Items:7");

    CStatFile back;
    EXPECT_EQ(back.Load(folder.Path("data"), "user@example.com"), 1);
    EXPECT_EQ(back.completed, -1700000000);
    EXPECT_EQ(back.Lines(), state.Lines());
    EXPECT_EQ(back.Lookup("INBOX"), 1700000002);
    EXPECT_EQ(back.Lookup("Work:Projects"), 5);
    // A name must match as a whole: "Work:Projects:5" is no answer for "Work", and an unknown name
    // gives 0.
    EXPECT_EQ(back.Lookup("Work"), 0);
    EXPECT_EQ(back.Lookup("Sent\r\nItems"), 7);
    EXPECT_NE(back.modified, 0);

    CStatFile written;
    // "written" has no character to replace, so this opens the written.stat the script made.
    EXPECT_EQ(written.Load(folder.Path("data"), "written"), 1);
    EXPECT_EQ(written.completed, 1234);
    // The CR LF ends and the blank lines are gone, and the last line counts although no line end
    // closes it.
    EXPECT_EQ(written.Lines(), (std::vector<std::string>{"A:1", "B:c:2", "C:3"}));
    // The value follows the last colon: "B:c:2" is folder "B:c" with value 2.
    EXPECT_EQ(written.Lookup("B:c"), 2);
    // The writer leaves no temporary file beside the state.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("data")))
        EXPECT_EQ(entry.path().extension(), ".stat") << entry.path();
}

// Folder names may hold colons, a name may even look like another name with
// its value: each keeps a line of its own, found by its whole name, through
// a save and a load, in the file's format.
TEST_F(ImportFramework, StateFileTellsFolderNamesWithColonsApart)
{
    std::filesystem::create_directories(folder.Path("data"));
    // Longer names stand before their own beginnings, as "Inbox:2019" before "Inbox" and "a:1"
    // before "a", so a search by line beginning would hit the wrong line first.
    const struct {
        const char* folder;
        int64_t value;
    } folders[] = {
        {"Inbox:2019", 11}, {"Inbox", 12}, {"Inbox:2019:Q1", 13}, {"a:1", 14}, {"a", 15}, {"a:", 16}, {":", 17},
    };
    CStatFile state;
    state.Load(folder.Path("data"), "colons");
    for (const auto& f : folders)
        state.Update(f.folder, f.value);
    // Puts a names line for Inbox among the folder lines before the second round of updates, which
    // must not mistake it for Inbox's own line.
    state.UpdateNames("Inbox", {"n1"});
    // Each name must find its own line again: the seven lines stay seven, and 11 becomes 111, 12
    // becomes 112 and so on.
    for (const auto& f : folders)
        state.Update(f.folder, f.value + 100);
    ASSERT_TRUE(state.Save());
    // The first four bytes are the completion number and are skipped. A names line starts with
    // '/', which sets it apart from a folder line; the folder ":" with 117 reads "::117".
    EXPECT_EQ(TempFolder::ReadPath(state.GetPath()).substr(4),
              "Inbox:2019:111\nInbox:112\nInbox:2019:Q1:113\na:1:114\na:115\na::116\n::117\n/Inbox:n1");

    CStatFile back;
    ASSERT_EQ(back.Load(folder.Path("data"), "colons"), 1);
    for (const auto& f : folders)
        EXPECT_EQ(back.Lookup(f.folder), f.value + 100) << f.folder;
    // Near misses: "Inbox:" begins the line "Inbox:112" and "a:1:1" begins "a:1:114", yet neither
    // is a folder that was stored.
    for (const char* none : {"Inbox:", "Inbox:2019:", "a:1:1", "2019", ""})
        EXPECT_EQ(back.Lookup(none), 0) << none;
    std::set<std::string> names;
    EXPECT_TRUE(back.LookupNames("Inbox", names));
    EXPECT_EQ(names, std::set<std::string>{"n1"});
}

TEST_F(ImportFramework, StateFileKeepsNamesBesideTheFolderLines)
{
    std::filesystem::create_directories(folder.Path("data"));
    CStatFile state;
    state.Load(folder.Path("data"), "box");
    state.Update("Inbox", 1700000001);
    // Names holding the characters the format itself uses, line breaks, bytes outside ASCII, and
    // an empty name. They must come back exactly, except the empty one, which is dropped.
    const std::set<std::string> odd = {"1700000000.M1P2.host", "a/b:c", "100%+ x", "line\r\nbreak", "n\xc3\xa4me", ""};
    state.UpdateNames("Inbox", {"first"});
    state.UpdateNames("Work:Projects", {"w1"});
    // Replaces the set stored two lines above: "first" must not come back.
    state.UpdateNames("Inbox", odd);
    // An empty set is still recorded, so LookupNames can tell a folder with no names (true, empty
    // set) from one whose names were never stored (false).
    state.UpdateNames("Empty", {});
    state.Update("Work", 3);
    ASSERT_TRUE(state.Save());

    CStatFile back;
    ASSERT_EQ(back.Load(folder.Path("data"), "box"), 1);
    // The folder lines read as before; a names line is no folder line.
    EXPECT_EQ(back.Lookup("Inbox"), 1700000001);
    EXPECT_EQ(back.Lookup("Work"), 3);
    // Two folder lines, Inbox and Work, and three names lines, for Inbox, Work:Projects and Empty.
    EXPECT_EQ(back.Lines().size(), 5u);
    std::set<std::string> names;
    EXPECT_TRUE(back.LookupNames("Inbox", names));
    std::set<std::string> expected = odd;
    expected.erase("");
    EXPECT_EQ(names, expected);
    // names still holds the Inbox set here. The result is exactly "w1", so a lookup replaces the
    // content of the set and does not add to it.
    EXPECT_TRUE(back.LookupNames("Work:Projects", names));
    EXPECT_EQ(names, std::set<std::string>{"w1"});
    EXPECT_TRUE(back.LookupNames("Empty", names));
    EXPECT_TRUE(names.empty());
    // Work has a folder line but no names line, and the folder line alone is not enough.
    EXPECT_FALSE(back.LookupNames("Work", names));
    EXPECT_FALSE(back.LookupNames("Inbox/new", names));
}

TEST_F(ImportFramework, PassSkipsRecentAndCompletedMailboxes)
{
    ListImport source(*host, {"one@example.com", "two@example.com", "three@example.com"});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    // Visited within 20 s counts as recent; a pass ends with a 2 s rest.
    source.SetSchedule(1, 20000, 0);
    source.SetupMailboxes();
    EXPECT_TRUE(host->Logged("ListImport Iterating mailboxes"));
    // Refused after the list was made, so the mailbox stays in the list and is passed over when
    // its turn comes.
    host->refusedMailboxes.insert("three@example.com");
    int visited = 0;
    // Three mailboxes take a step each and a fourth step ends the pass.
    for (int step = 0; step < 4; ++step)
        EXPECT_EQ(source.RunPass(visited), 1);
    EXPECT_EQ(source.visited, (std::vector<std::string>{"one@example.com", "two@example.com"}));
    EXPECT_TRUE(host->Logged("Skipping mailbox 'three@example.com', does not meet mailbox restriction criteria"));

    // A second pass: both were visited within the interval, neither is opened.
    for (int step = 0; step < 3; ++step)
        source.RunPass(visited);
    EXPECT_EQ(source.visited.size(), 2u);

    // Older state files: one completed before toDate is imported again, the
    // other, completed at toDate, is only rewritten as it was.
    const std::string one = CStatFile::PathFor(source.DataDir(), "one@example.com");
    const std::string two = CStatFile::PathFor(source.DataDir(), "two@example.com");
    CStatFile state;
    state.Load(source.DataDir(), "two@example.com");
    // Equal to the toDate set below, which counts as complete. The other mailbox has completed at
    // g_importNow, 100 s short of it, and is due again. The save must come before Age, since
    // writing the file renews its modification time.
    state.completed = static_cast<int32_t>(g_importNow + 100);
    ASSERT_TRUE(state.Save());
    const std::string before = TempFolder::ReadPath(two);
    Age(one, 1000);
    Age(two, 1000);
    source.SetToDate(g_importNow + 100);
    for (int step = 0; step < 4; ++step)
        source.RunPass(visited);
    EXPECT_EQ(source.visited, (std::vector<std::string>{"one@example.com", "two@example.com", "one@example.com"}));
    EXPECT_EQ(TempFolder::ReadPath(two), before);
    struct stat info {};
    ASSERT_EQ(stat(two.c_str(), &info), 0);
    // Age had set the time 1000 s back, so a time within the last 100 s proves the file was
    // written again, although its content is unchanged.
    EXPECT_GT(info.st_mtime, time(nullptr) - 100);

    // The store not ready: nothing is touched.
    Age(one, 1000);
    host->ready = 0;
    source.RequestStop();
    EXPECT_EQ(source.RunPass(visited), 1);
    // The count RunPass reports is zero even though the first mailbox's state is old and completed
    // before toDate, so it would otherwise be due.
    EXPECT_EQ(visited, 0);

    // Progress reset: every state file goes.
    source.ResetProgress();
    EXPECT_FALSE(std::filesystem::exists(one));
    EXPECT_FALSE(std::filesystem::exists(two));
}

TEST_F(ImportFramework, SinglePassEndsTheThread)
{
    ListImport source(*host, {"one@example.com", "two@example.com"});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    // The leading 0 asks for one pass and no repetition, where the test before passes 1.
    source.SetSchedule(0, 60000, 0);
    source.SetupMailboxes();
    ASSERT_EQ(source.CThread::Start(nullptr, 1), 1);
    // The test requests no stop, so the thread has to end by itself after the pass. The wait must
    // also come before visited is read, because the import thread appends to it.
    EXPECT_EQ(source.Join(), 1);
    EXPECT_EQ(source.visited.size(), 2u);

    // An empty list makes FindMailboxes return kImportNoMailboxes, which the base turns into the
    // log line checked below.
    ListImport none(*host, {});
    ASSERT_EQ(none.Setup("none", "none", 0), CArchiveImport::kImportOk);
    none.SetupMailboxes();
    EXPECT_TRUE(host->Logged("ListImport No mailboxes found"));
}

TEST_F(ImportFramework, PrivateFolderLimit)
{
    ListImport source(*host, {});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    CStatFile state;
    source.LoadStat("user@example.com", state);
    EXPECT_EQ(source.LoadStat("", state), CArchiveImport::kImportNoStateName);
    std::string name;
    // The number goes into the name in hexadecimal, 0x6500 as "6500", after the state's file name.
    // The name becomes part of a file name, so the characters '@', '.', ':' and '/' must not occur
    // in it.
    ASSERT_EQ(source.NewMessage(state, 0x6500, 7, name), CArchiveImport::kImportOk);
    EXPECT_EQ(name.rfind("user_example_com_6500", 0), 0u) << name;
    EXPECT_EQ(name.find_first_of("@.:/"), std::string::npos) << name;
    // Fills the private folder with files named like the source's own messages. At kStoreLimit
    // files a new message is refused; removing one file is enough to let the next through.
    for (int i = 0; i < CArchiveImport::kStoreLimit; ++i)
        std::ofstream(folder.Path("archive/list/ListImport_m" + std::to_string(i) + ".twml")) << "x";
    EXPECT_EQ(source.NewMessage(state, 1, 2, name), CArchiveImport::kImportStoreFull);
    std::filesystem::remove(folder.Path("archive/list/ListImport_m0.twml"));
    EXPECT_EQ(source.NewMessage(state, 1, 2, name), CArchiveImport::kImportOk);
}

TEST_F(ImportFramework, RecipientTexts)
{
    struct Case {
        const char* text;
        std::vector<std::string> addresses;
    } const kCases[] = {
        {"smtp:a@x.org, b@y.org", {"a@x.org", "b@y.org"}},
        {"\"Last, First\" <c@x.org>,SMTP:d@y.org", {"c@x.org", "SMTP:d@y.org"}},
        {"'O,Brien' <e@x.org>\r\nf@y.org\n", {"e@x.org", "f@y.org"}},
        {"smtp:smtp:g@x.org", {"smtp:g@x.org"}},
        {" , ,\r\n", {}},
        {"", {}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CArchiveImport::SplitRecipients(c.text), c.addresses) << c.text;
}

TEST_F(ImportFramework, HandOverTable)
{
    ListImport source(*host, {});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    // The rows go in pairs of causes. Without a sender the message is queued but its recipients
    // and source are left out. A mark header of the system's own mail stops it even with restrict
    // 0, while a blank mark counts as none. The "refuse me" text is stopped with restrict 1 and
    // queued with restrict 0.
    struct Case {
        const char* raw;
        const char* sender;
        const char* recipients;
        int restrict;
        // With 1 the next move into Input fails.
        int failInput;
        CArchiveImport::QueueResult result;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } const kCases[] = {
        {"Subject: plain\r\n\r\nbody\r\n", "<s@x.org>", "smtp:a@x.org, \"Last, First\" <b@y.org>", 1, 0,
         CArchiveImport::kQueued, {"s@x.org", "a@x.org", "b@y.org", "X-TarnwickArchiverSrc", "/srv/mail/box"},
         {"smtp:"}},
        {"Subject: no sender\r\n\r\nbody\r\n", "", "r@x.org", 1, 0, CArchiveImport::kQueued, {"no sender"},
         {"r@x.org", "X-TarnwickArchiverSrc"}},
        {"X-TarnwickArchiver: resent\r\nSubject: resent\r\n\r\nbody\r\n", "<s@x.org>", "a@x.org", 1, 0,
         CArchiveImport::kNotArchived, {}, {}},
        {"X-TWK-AutoGenerated: 5\r\nSubject: report\r\n\r\nbody\r\n", "", "", 0, 0, CArchiveImport::kNotArchived, {},
         {}},
        {"X-TarnwickArchiver:  \r\nSubject: empty mark\r\n\r\nbody\r\n", "", "", 1, 0, CArchiveImport::kQueued,
         {"empty mark"}, {}},
        {"Subject: refuse me\r\n\r\nbody\r\n", "<s@x.org>", "a@x.org", 1, 0, CArchiveImport::kNotArchived, {}, {}},
        {"Subject: refuse me\r\n\r\nbody\r\n", "<s@x.org>", "a@x.org", 0, 0, CArchiveImport::kQueued, {"refuse me"},
         {}},
        {"Subject: lost move\r\n\r\nbody\r\n", "<s@x.org>", "a@x.org", 1, 1, CArchiveImport::kQueueFailed, {}, {}},
    };
    // Names the messages m0, m1 and so on by row. The log check after the loop relies on it: the
    // first "refuse me" row is the sixth, so its name is m5; a row added before it changes that.
    int index = 0;
    for (const Case& c : kCases) {
        host->ClearInput();
        source.SetRestrict(c.restrict);
        // Set for each row, so a failure asked for by one row cannot carry over into the next.
        host->failInput = c.failInput;
        CStr raw(c.raw);
        const std::string name = "m" + std::to_string(index++);
        EXPECT_EQ(source.QueueEmail(name, raw, "/srv/mail/box", c.sender, c.recipients), c.result) << c.raw;
        const std::vector<std::string> files = host->InputFiles();
        ASSERT_EQ(files.size(), c.result == CArchiveImport::kQueued ? 1u : 0u) << c.raw;
        // Holds for all three results: a message that was refused or could not be moved leaves no
        // file behind in the private folder either.
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path("archive/list"))) << c.raw;
        if (files.empty())
            continue;
        const std::string text = TempFolder::ReadPath(files[0]);
        // The message text stands in the queued file byte for byte, with the envelope data beside
        // it.
        EXPECT_NE(text.find(c.raw), std::string::npos) << text;
        for (const std::string& part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        for (const std::string& part : c.absent)
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_TRUE(host->Logged("ListImport could not queue email <"));
    EXPECT_TRUE(host->Logged("Email 'refuse me' <m5> didn't meet archiving restriction criteria, skipping"));
}

// Once the store said how large a file it takes, a larger message goes no
// further than the import: logged, its file removed, nothing in Input.
TEST_F(ImportFramework, AMessageLargerThanTheStoreTakesIsNotArchived)
{
    ListImport source(*host, {});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    // With its headers the message is over 2000 bytes and far below 1 << 20, which is 1048576. A
    // limit of 0 means the store has not said one, and nothing is held back.
    const std::string body(4000, 'x');
    struct Case {
        int64_t limit;
        const char* subject;
        CArchiveImport::QueueResult result;
    } const kCases[] = {
        {0, "limit unknown", CArchiveImport::kQueued},
        {1 << 20, "within the limit", CArchiveImport::kQueued},
        {2000, "over the limit", CArchiveImport::kNotArchived},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.subject);
        host->ClearInput();
        host->storeLimit = c.limit;
        CStr raw((std::string("Subject: ") + c.subject + "\r\n\r\n" + body).c_str());
        // The subject also serves as the message's name, which is why the log line below shows it
        // twice.
        EXPECT_EQ(source.QueueEmail(c.subject, raw, "/srv/mail/box", "<s@x.org>", "a@x.org"), c.result);
        EXPECT_EQ(host->InputFiles().size(), c.result == CArchiveImport::kQueued ? 1u : 0u);
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path("archive/list")));
    }
    EXPECT_TRUE(host->Logged("ListImport: email 'over the limit' <over the limit> of ")) << host->LoggedText();
    EXPECT_TRUE(host->Logged("is larger than the 2000 bytes the archive store takes (MaxFile), not archived"));
}

// Whole messages a crash left in the private folder go to Input when the
// source is set up again; half-written temporaries are removed.
TEST_F(ImportFramework, LeftoversHandedOverAtSetup)
{
    // Both files must exist before Setup, which does the hand-over. The content is no real mail:
    // the file is moved as it is, and the check below expects it unchanged.
    folder.Write("archive/list/ListImport_left.twml", "whole message file");
    folder.Write("archive/list/.ListImport_half.twml.tmp", "half");
    ListImport source(*host, {});
    ASSERT_EQ(source.Setup("list", "list", 0), CArchiveImport::kImportOk);
    // One file, so the temporary was not handed over; the empty private folder below shows it was
    // deleted.
    ASSERT_EQ(host->InputFiles().size(), 1u);
    EXPECT_EQ(TempFolder::ReadPath(host->InputFiles()[0]), "whole message file");
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("archive/list")));
}

}  // namespace
