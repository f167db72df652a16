// Each folder import on trees laid out as the other mail servers keep them
// (small generators below; maildir trees written by python3's mailbox
// module): which folders are mailboxes, which files are messages, their
// envelopes, the date ranges of later passes, links that lead out of a
// root, and a message that could not reach Input taken again next pass.
#include "archive/imports/hmail_import.h"
#include "archive/imports/imail_import.h"
#include "archive/imports/maildir_import.h"
#include "archive/imports/mdaemon_import.h"
#include "archive/imports/tarnwick_import.h"
#include "foundation/files/mem_stream.h"
#include "tests/archive/import_host_fake.h"
#include "tests/support/python_mailbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/mail_root_with_mailbox.h"
#include "users/mailbox/user_mailbox.h"
#include "users/mailfolder/mail_folder_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utime.h>
#include <vector>

namespace {

time_t g_kindsNow = 0;
time_t KindsClock()
{
    return g_kindsNow;
}

std::string Message(const std::string& id, const std::string& header = "")
{
    return header + "Message-ID: <" + id + "@example.org>\r\nSubject: message " + id + "\r\n\r\nText of " + id +
           "\r\n";
}

class ImportKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_kindsNow = time(nullptr);
        host = std::make_unique<FakeImportHost>(folder.Path("work/"));
    }
    template <class Source>
    std::unique_ptr<Source> Make(const std::vector<std::string>& roots, int32_t flags = 0)
    {
        auto source = std::make_unique<Source>(std::make_unique<SharedImportHost>(*host), KindsClock);
        ArchiveSourceSetUp setUp;
        setUp.folders = roots;
        setUp.flags = flags;
        EXPECT_EQ(source->SetUp(setUp), CArchiveImportSource::kSetUpOk);
        // Visited within a second counts as recent; a pass ends with a
        // rest of 100 ms.
        source->SetSchedule(1, 1000, 0);
        source->SetUpMailboxList();
        return source;
    }
    // Runs a whole pass: a step per mailbox of the list, then the step that
    // ends the pass.
    static void OnePass(CArchiveImport& source)
    {
        int visited = 0;
        for (size_t step = 0; step <= source.Mailboxes().size(); ++step)
            source.RunPass(visited);
    }
    // The envelopes of the messages in Input (the message files' ends).
    std::string InputEnvelopes() const
    {
        std::string all;
        for (const std::string& file : host->InputFiles()) {
            const std::string text = TempFolder::ReadPath(file);
            const size_t envelope = text.rfind("<twkml>");
            if (envelope != std::string::npos)
                all += text.substr(envelope);
        }
        return all;
    }
    std::string InputText() const
    {
        std::string all;
        for (const std::string& file : host->InputFiles())
            all += TempFolder::ReadPath(file);
        return all;
    }
    // Makes every state file of the source look written long ago.
    static void AgeStates(const CArchiveImport& source)
    {
        const time_t then = time(nullptr) - 100000;
        struct utimbuf times {then, then};
        for (const auto& entry : std::filesystem::directory_iterator(source.DataDir()))
            utime(entry.path().c_str(), &times);
    }
    static void SetTime(const std::string& path, time_t when)
    {
        struct utimbuf times {when, when};
        ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
    }
    // The maildir of WritePythonMaildir at maildir, its files older than
    // the first pass.
    static void WriteOldMaildir(const std::string& maildir)
    {
        std::filesystem::create_directories(std::filesystem::path(maildir).parent_path());
        ASSERT_EQ(WritePythonMaildir(maildir).size(), 7u);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(maildir))
            if (entry.is_regular_file())
                SetTime(entry.path().string(), g_kindsNow - 5000);
    }

    TempFolder folder;
    std::unique_ptr<FakeImportHost> host;
};

// MDaemon: "<domain>/<user>/" with its ".mrk" file and ".msg" files; IMAP
// folders "<name>.IMAP/" inside, which hold a ".mrk" of their own.
TEST_F(ImportKinds, MDaemonMarkedFoldersAreMailboxes)
{
    const std::string root = folder.Path("mdaemon");
    folder.Write("mdaemon/example.com/user1/hiworm.mrk", "marks");
    folder.Write("mdaemon/example.com/user1/md5000000001.msg",
                 Message("md1", "X-Actual-From: <from1@x.org>\r\nX-MDRcpt-To: to1@example.com\r\n"
                                "X-MDaemon-Deliver-To: user1@example.com\r\n"));
    folder.Write("mdaemon/example.com/user1/md5000000002.MSG", Message("md2", "X-Rcpt-To: rcpt2@example.com\r\n"));
    folder.Write("mdaemon/example.com/user1/notes.txt", Message("not-a-message"));
    folder.Write("mdaemon/example.com/user1/Sent.IMAP/hiworm.mrk", "marks");
    folder.Write("mdaemon/example.com/user1/Sent.IMAP/md5000000003.msg", Message("md3"));
    folder.Write("mdaemon/example.com/orphans/md5000000004.msg", Message("md4"));
    auto source = Make<CMDaemonImport>({root});
    EXPECT_EQ(source->Mailboxes(), (std::vector<std::string>{root + "/example.com/user1",
                                                             root + "/example.com/user1/Sent.IMAP"}));
    OnePass(*source);
    // The IMAP folder is a folder of user1 and a mailbox of its own: its
    // message goes twice (the archive keeps it once).
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"md1", "md2", "md3", "md3"}));
    const std::string envelopes = InputEnvelopes();
    for (const char* part : {"from1@x.org", "user1@example.com"})
        EXPECT_NE(envelopes.find(part), std::string::npos) << part << " in " << envelopes;
    // X-MDaemon-Deliver-To: comes first; a message without a sender gets
    // no recipients.
    for (const char* part : {"to1@example.com", "rcpt2@example.com"})
        EXPECT_EQ(envelopes.find(part), std::string::npos) << part << " in " << envelopes;
    CStatFile state;
    state.Load(source->DataDir(), root + "/example.com/user1");
    EXPECT_NE(state.Lookup("Sent"), 0);
    EXPECT_EQ(state.Lookup("Sent.IMAP"), 0);
}

// IMail: "<domain>/users/<user>/main.mbx" and a ".mbx" per further folder,
// messages split at every From line; later passes take what is dated after
// the folder's last import.
TEST_F(ImportKinds, IMailSplitsMbxFilesByDate)
{
    const std::string root = folder.Path("imail");
    const time_t old = g_kindsNow - 1000000;
    auto fromLine = [](const char* sender, time_t when) {
        char date[64];
        struct tm parts {};
        gmtime_r(&when, &parts);
        strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &parts);
        return std::string("From ") + sender + " " + date + "\n";
    };
    folder.Write("imail/example.com/users/user1/main.mbx",
                 "preamble that belongs to no message\n" + fromLine("<s1@x.org>", old) +
                     "Delivered-To: user1@example.com\nMessage-ID: <im1@example.org>\n\nbody\n" +
                     fromLine("s2@x.org", old + 60) + "X-Rcpt-To: other@example.com\nMessage-ID: <im2@example.org>\n\n" +
                     "From the body without a blank line before\n" + fromLine("s3@x.org", old + 120) +
                     "Message-ID: <im3@example.org>\n\nlast line without end");
    folder.Write("imail/example.com/users/user1/Sent.mbx", fromLine("user1@example.com", old) +
                                                                "Message-ID: <im4@example.org>\n\nsent\n");
    folder.Write("imail/example.com/users/user2/Notes.mbx", fromLine("x@x.org", old) + "Message-ID: <im5@example.org>\n\n");
    auto source = Make<CIMailImport>({root});
    EXPECT_EQ(source->Mailboxes(), std::vector<std::string>{root + "/example.com/users/user1"});
    OnePass(*source);
    // "From the body" begins a message of its own (IMail files split at
    // every From line), an empty one, which is passed over.
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"im1", "im2", "im3", "im4"}));
    EXPECT_EQ(host->InputFiles().size(), 4u);
    const std::string text = InputText();
    EXPECT_NE(text.find("last line without end"), std::string::npos);
    EXPECT_EQ(text.find("preamble"), std::string::npos);
    const std::string envelopes = InputEnvelopes();
    for (const char* part : {"s1@x.org", "user1@example.com", "other@example.com"})
        EXPECT_NE(envelopes.find(part), std::string::npos) << part << " in " << envelopes;

    // A later pass: only a message dated after the last import is taken.
    host->ClearInput();
    std::ofstream(folder.Path("imail/example.com/users/user1/main.mbx"), std::ios::app)
        << "\n" << fromLine("s6@x.org", g_kindsNow + 500) << "Message-ID: <im6@example.org>\n\nnew\n"
        << fromLine("s7@x.org", old + 30) << "Message-ID: <im7@example.org>\n\nold\n";
    g_kindsNow += 1000;
    AgeStates(*source);
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), std::multiset<std::string>{"im6"});
}

// A message of several megabytes, read and written in pieces: lines of LF
// and of CR LF, and a line longer than the splitter's buffer, arrive whole
// with CR LF line ends, beside the message after it.
TEST_F(ImportKinds, IMailLargeMessageArrivesWholeWithCRLFLines)
{
    const std::string root = folder.Path("imail");
    std::string body, expected;
    auto line = [&](const std::string& text, bool crlf) {
        body += text + (crlf ? "\r\n" : "\n");
        expected += text + "\r\n";
    };
    for (int i = 0; i < 40000; ++i)
        line("line " + std::to_string(i), i % 3 == 0);
    line(std::string(3 << 19, 'w'), true);
    for (int i = 0; i < 2000; ++i)
        line("after the long line " + std::to_string(i), false);
    folder.Write("imail/example.com/users/user1/main.mbx",
                 "From big@x.org Mon Jan  1 00:00:00 2024\nDelivered-To: user1@example.com\n"
                 "Message-ID: <big@example.org>\n\n" + body +
                     "\nFrom small@x.org Mon Jan  1 00:00:00 2024\nMessage-ID: <small@example.org>\n\nsmall\n");
    auto source = Make<CIMailImport>({root});
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"big", "small"}));
    std::string big;
    for (const std::string& file : host->InputFiles()) {
        const std::string text = TempFolder::ReadPath(file);
        if (text.find("<big@example.org>") != std::string::npos)
            big = text;
    }
    const size_t at = big.find("Message-ID: <big@example.org>\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    const size_t start = at + std::strlen("Message-ID: <big@example.org>\r\n\r\n");
    EXPECT_EQ(big.compare(start, expected.size(), expected), 0);
    EXPECT_EQ(big.find("From small@x.org", start), std::string::npos);
    EXPECT_NE(InputEnvelopes().find("user1@example.com"), std::string::npos);
    // No text file is left in the private folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path("work")))
        EXPECT_NE(entry.path().filename().string().rfind(".qj", 0), 0u) << entry.path();
}

// hMail: "<domain>/<account>/<xx>/<file>.eml": the account is the mailbox,
// listed once, and the recipient.
TEST_F(ImportKinds, HMailAccountsListedOnce)
{
    const std::string root = folder.Path("hmail");
    folder.Write("hmail/example.com/alice/3F/{1}.eml", Message("hm1", "Return-Path: <s1@x.org>\r\n"));
    folder.Write("hmail/example.com/alice/A1/{2}.EML", Message("hm2"));
    folder.Write("hmail/example.com/alice/A1/{3}.hma", Message("hm3"));
    folder.Write("hmail/example.com/alice/A1/{4}.txt", Message("hm-not"));
    folder.Write("hmail/example.com/alice/account.xml", Message("hm-not-either"));
    folder.Write("hmail/example.com/bob/00/{5}.eml", Message("hm5", "Return-Path: <s5@x.org>\r\n"));
    folder.Write("hmail/example.com/stray.eml", Message("hm-stray"));
    folder.Write("hmail/top.eml", Message("hm-top"));
    auto source = Make<CHMailImport>({root});
    EXPECT_EQ(source->Mailboxes(), (std::vector<std::string>{root + "/example.com/alice", root + "/example.com/bob"}));
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"hm1", "hm2", "hm3", "hm5"}));
    const std::string envelopes = InputEnvelopes();
    EXPECT_NE(envelopes.find("alice@example.com"), std::string::npos) << envelopes;
    EXPECT_NE(envelopes.find("bob@example.com"), std::string::npos) << envelopes;
    EXPECT_NE(envelopes.find("s1@x.org"), std::string::npos) << envelopes;
}

// Maildir trees: "cur" always, "new" only with the flag; metadata files
// never; links out of a root never followed.
TEST_F(ImportKinds, MailDirNewOnlyWithTheFlag)
{
    const std::string root = folder.Path("homes");
    std::filesystem::create_directories(root + "/user1");
    ASSERT_EQ(WritePythonMaildir(root + "/user1/Maildir").size(), 7u);
    folder.Write("homes/user1/Maildir/cur/courierimapuiddb", Message("meta"));
    folder.Write("outside/Maildir/cur/1.host", Message("outside"));
    std::filesystem::create_directory_symlink(folder.Path("outside"), root + "/linked");
    std::filesystem::create_symlink(folder.Path("outside/Maildir/cur/1.host"), root + "/user1/Maildir/cur/2.host");

    auto curOnly = Make<CMailDirImport>({root});
    EXPECT_EQ(curOnly->Mailboxes(), std::vector<std::string>{root + "/user1/Maildir/"});
    OnePass(*curOnly);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"m2", "m3", "m4", "m5"}));
    const std::string envelopes = InputEnvelopes();
    EXPECT_NE(envelopes.find("sender2@example.org"), std::string::npos) << envelopes;
    EXPECT_NE(envelopes.find("user2@example.com"), std::string::npos) << envelopes;
    EXPECT_EQ(envelopes.find("body@example.org"), std::string::npos) << envelopes;
    CStatFile state;
    state.Load(curOnly->DataDir(), root + "/user1/Maildir/");
    EXPECT_NE(state.Lookup("Sent Items"), 0);
    EXPECT_NE(state.Lookup("Work/Projects"), 0);
    curOnly.reset();

    host->ClearInput();
    std::filesystem::remove_all(folder.Path("work/data/maildir"));
    auto withNew = Make<CMailDirImport>({root}, kSourceMailDirNew);
    OnePass(*withNew);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6"}));
}

// A message that could not be moved into Input leaves its folder's state
// line as it was: the next pass takes the folder again, and the message
// reaches Input then.
TEST_F(ImportKinds, MessageNotHandedOverIsTakenAgain)
{
    const std::string root = folder.Path("homes");
    std::filesystem::create_directories(root + "/user1");
    ASSERT_EQ(WritePythonMaildir(root + "/user1/Maildir").size(), 7u);
    // The files are older than the first pass.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            SetTime(entry.path().string(), g_kindsNow - 5000);
    auto source = Make<CMailDirImport>({root});
    host->failInput = 1;
    OnePass(*source);
    EXPECT_EQ(host->InputIds().size(), 3u);
    EXPECT_TRUE(host->Logged("MailDirImport could not queue email <"));
    CStatFile state;
    state.Load(source->DataDir(), root + "/user1/Maildir/");
    EXPECT_EQ(state.Lookup("Sent Items"), 0);
    EXPECT_NE(state.Lookup("Inbox"), 0);
    EXPECT_NE(state.Lookup("Work/Projects"), 0);

    // Next pass: the folder that lost a message is taken again (its
    // messages arrive a second time, which the archive collapses); folders
    // imported whole are not.
    g_kindsNow += 100;
    AgeStates(*source);
    OnePass(*source);
    const std::multiset<std::string> ids = host->InputIds();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"m2", "m3", "m4", "m5"}));
    state.Load(source->DataDir(), root + "/user1/Maildir/");
    EXPECT_NE(state.Lookup("Sent Items"), 0);

    // A third pass finds nothing new.
    host->ClearInput();
    g_kindsNow += 100;
    AgeStates(*source);
    OnePass(*source);
    EXPECT_TRUE(host->InputIds().empty());

    // A file delivered since is taken by the pass after.
    folder.Write("homes/user1/Maildir/cur/1799999999.new.host:2,S", Message("late"));
    SetTime(root + "/user1/Maildir/cur/1799999999.new.host:2,S", g_kindsNow + 50);
    g_kindsNow += 100;
    AgeStates(*source);
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), std::multiset<std::string>{"late"});
}

// Moves the messages of the maildir at root (and of its folders) whose
// Message-ID local parts are ids from "new" to "cur" as seen, with python3's
// mailbox module, which keeps a message's unique name and file time as mail
// programs do.
void MoveToCur(const std::string& root, const std::vector<std::string>& ids)
{
    static const char kScript[] = R"(
import mailbox, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
ids = set(sys.argv[2:])
for folder in [box] + [box.get_folder(name) for name in box.list_folders()]:
    for key in list(folder.keys()):
        m = folder.get_message(key)
        if m.get_subdir() == 'new' and m['Message-ID'].strip('<>').split('@')[0] in ids:
            m.set_subdir('cur'); m.add_flag('S'); folder[key] = m
)";
    std::vector<std::string> texts{root};
    texts.insert(texts.end(), ids.begin(), ids.end());
    PythonLines(kScript, texts);
}

// The unique parts of the names of the message files in the inbox's "cur"
// and "new" folders of the maildir at root.
std::set<std::string> InboxUniqueNames(const std::string& root)
{
    std::set<std::string> names;
    for (const char* sub : {"/cur", "/new"})
        for (const auto& entry : std::filesystem::directory_iterator(root + sub)) {
            const std::string name = entry.path().filename().string();
            names.insert(name.substr(0, name.find(":2,")));
        }
    return names;
}

// A mail program moves a message from "new" to "cur" keeping its unique name
// and its file time: whether "new" is read or not, every message is taken
// once, the one that sat in "new" when a pass began included, and the names
// remembered are those of the files still there.
TEST_F(ImportKinds, MailDirMessagesMovedToCurAreTakenOnce)
{
    using Ids = std::multiset<std::string>;
    struct Case {
        int32_t flags;
        Ids first, afterFirstMove, afterSecondMove;
    };
    const Case cases[] = {
        {0, {"m2", "m3", "m4", "m5"}, {"m0", "m6"}, {"m1", "fresh"}},
        {kSourceMailDirNew, {"m0", "m1", "m2", "m3", "m4", "m5", "m6"}, {"fresh"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TempFolder trees;
        const std::string root = trees.Path("homes");
        const std::string maildir = root + "/user1/Maildir";
        ASSERT_NO_FATAL_FAILURE(WriteOldMaildir(maildir));
        std::filesystem::remove_all(folder.Path("work/data/maildir"));
        host->ClearInput();
        auto source = Make<CMailDirImport>({root}, c.flags);
        Ids all;
        const auto pass = [&]() {
            host->ClearInput();
            g_kindsNow += 100;
            AgeStates(*source);
            OnePass(*source);
            const Ids ids = host->InputIds();
            all.insert(ids.begin(), ids.end());
            return ids;
        };
        EXPECT_EQ(pass(), c.first);

        // Two messages are read; one more arrives, newer than the pass.
        MoveToCur(maildir, {"m0", "m6"});
        trees.Write("homes/user1/Maildir/new/1799999999.fresh.host", Message("fresh"));
        SetTime(maildir + "/new/1799999999.fresh.host", g_kindsNow + 50);
        EXPECT_EQ(pass(), c.afterFirstMove);

        MoveToCur(maildir, {"m1", "fresh"});
        EXPECT_EQ(pass(), c.afterSecondMove);
        EXPECT_EQ(pass(), Ids{});
        EXPECT_EQ(all, (Ids{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "fresh"}));

        // The state keeps the names of the inbox's files, and forgets a
        // deleted one.
        CStatFile state;
        state.Load(source->DataDir(), maildir + "/");
        std::set<std::string> kept;
        EXPECT_TRUE(state.LookupNames("Inbox", kept));
        EXPECT_EQ(kept, InboxUniqueNames(maildir));
        EXPECT_EQ(kept.size(), 5u);
        for (const auto& entry : std::filesystem::directory_iterator(maildir + "/cur"))
            if (TempFolder::ReadPath(entry.path().string()).find("<m2@") != std::string::npos)
                std::filesystem::remove(entry.path());
        EXPECT_EQ(pass(), Ids{});
        state.Load(source->DataDir(), maildir + "/");
        EXPECT_TRUE(state.LookupNames("Inbox", kept));
        EXPECT_EQ(kept, InboxUniqueNames(maildir));
        EXPECT_EQ(kept.size(), 4u);
    }
}

// A state written before names were kept: its time line still passes over
// what earlier passes took, and from then on the names decide.
TEST_F(ImportKinds, MailDirStateWithoutNamesIsReadByTime)
{
    const std::string root = folder.Path("homes");
    const std::string maildir = root + "/user1/Maildir";
    ASSERT_NO_FATAL_FAILURE(WriteOldMaildir(maildir));
    folder.Write("homes/user1/Maildir/cur/1799999999.later.host:2,S", Message("later"));
    SetTime(maildir + "/cur/1799999999.later.host:2,S", g_kindsNow - 100);
    auto source = Make<CMailDirImport>({root});
    CStatFile old;
    old.Load(source->DataDir(), maildir + "/");
    old.Update("Inbox", g_kindsNow - 1000);
    old.Update("Sent Items", g_kindsNow - 1000);
    old.Update("Work/Projects", g_kindsNow - 1000);
    ASSERT_TRUE(old.Save());

    g_kindsNow += 100;
    AgeStates(*source);
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), std::multiset<std::string>{"later"});

    // Read since: it joins the names and is taken once.
    host->ClearInput();
    MoveToCur(maildir, {"m0"});
    g_kindsNow += 100;
    AgeStates(*source);
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), std::multiset<std::string>{"m0"});
}

// The server's own mailboxes: every folder, only mail received before the
// source first started (later mail is archived as it passes), the sender
// kept with each message and the mailbox as recipient.
TEST_F(ImportKinds, OwnMailboxesOnlyMailBeforeTheFirstStart)
{
    std::unique_ptr<CMailRoot> root = OpenRootWithMailbox(folder.Path("mailroot"), [](CMailRoot&) {});
    CUserMailbox* mailbox = root->OpenMailbox(kTestMailboxAddress);
    ASSERT_TRUE(mailbox);
    CMailFolderStore* projects = nullptr;
    ASSERT_EQ(mailbox->CreateFolder("Projects", &projects, false, true), kMailboxOk);
    auto deliver = [&](CMailFolderStore* into, const std::string& id, time_t when) {
        CEmail email;
        auto stream = std::make_unique<CMemStream>();
        stream->buffer.AppendSz(Message(id).c_str());
        std::unique_ptr<CStream> text = std::move(stream);
        ASSERT_EQ(email.ImportRaw(when, 100, text), 1);
        email.SetSender(("sender-" + id + "@x.org").c_str());
        ASSERT_EQ(into->Messages().AddEmail(when, &email, 0, true, false), 0);
    };
    deliver(mailbox->GetDefaultFolder(), "own1", g_kindsNow - 1000);
    deliver(projects, "own2", g_kindsNow - 500);
    deliver(mailbox->GetDefaultFolder(), "own3", g_kindsNow + 100);

    auto source = std::make_unique<CTarnwickImport>(std::make_unique<SharedImportHost>(*host), KindsClock);
    ASSERT_EQ(source->SetupMailRoot(root.get(), 0), CArchiveImport::kImportOk);
    EXPECT_EQ(source->GetToDate(), g_kindsNow);
    source->SetSchedule(0, 1000, 0);
    source->SetUpMailboxList();
    EXPECT_EQ(source->Mailboxes(), std::vector<std::string>{kTestMailboxAddress});
    OnePass(*source);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"own1", "own2"}));
    const std::string envelopes = InputEnvelopes();
    for (const char* part : {"sender-own1@x.org", "sender-own2@x.org", "user1@example.com"})
        EXPECT_NE(envelopes.find(part), std::string::npos) << part << " in " << envelopes;
    CStatFile state;
    state.Load(source->DataDir(), kTestMailboxAddress);
    EXPECT_EQ(state.completed, g_kindsNow);
    EXPECT_EQ(state.Lookup("Projects"), g_kindsNow - 500);

    // Started again later: the first start still bounds the import.
    source.reset();
    g_kindsNow += 5000;
    auto again = std::make_unique<CTarnwickImport>(std::make_unique<SharedImportHost>(*host), KindsClock);
    ASSERT_EQ(again->SetupMailRoot(root.get(), 0), CArchiveImport::kImportOk);
    EXPECT_EQ(again->GetToDate(), g_kindsNow - 5000);

    // Without a mail root there is nothing to import.
    auto none = std::make_unique<CTarnwickImport>(std::make_unique<SharedImportHost>(*host), KindsClock);
    ASSERT_EQ(none->SetupMailRoot(nullptr, 0), CArchiveImport::kImportOk);
    none->SetUpMailboxList();
    EXPECT_TRUE(host->Logged("Tarnwick mailboxes not detected: Tarnwick archiving disabled"));
}

TEST_F(ImportKinds, UnreadableRootsAndEmptyLists)
{
    auto missing = Make<CMailDirImport>({folder.Path("missing")});
    EXPECT_TRUE(missing->Mailboxes().empty());
    EXPECT_TRUE(host->Logged("Mail directory '" + folder.Path("missing") + "' does not exist or is inaccessible"));
    EXPECT_TRUE(host->Logged("MailDirImport No mailboxes found"));
    auto none = Make<CMDaemonImport>({});
    EXPECT_TRUE(host->Logged("MDaemonImport Error looking for mailboxes"));
    // '\' in a configured root is read as '/'.
    folder.Write("win/a/main.mbx", "From x@y Mon Jan  1 00:00:00 2024\nMessage-ID: <w1@example.org>\n\n");
    std::string windows = folder.Path("win");
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    auto imail = Make<CIMailImport>({windows + "\\"});
    EXPECT_EQ(imail->Mailboxes(), std::vector<std::string>{folder.Path("win") + "/a"});
}

}  // namespace
