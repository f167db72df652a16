// The Exchange import over a stand-in organisation, store and shell (there
// is no Exchange here), with a stand-in extractor that copies a prepared
// folder tree of ".eml" files: set-up checks, the journal first and the
// coverage (toDate) it gives, both roads (the store's rows and the shell's
// PST export), deletion or move only of named folders, the extractor's
// completion texts, and the folder names within a mailbox.
#include "archive/imports/exchange_import.h"

#include "archive/exchange/power_shell.h"
#include "archive/imports/import_sources.h"
#include "foundation/text/binstr.h"
#include "tests/archive/extractor_tree.h"
#include "tests/archive/import_host_fake.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace {

// The import gets ExchangeTestClock in place of the system's time, so a test lets time pass by
// adding to this value: 3600 more is an hour later, without waiting.
std::atomic<time_t> gExchangeNow{1700000000};
time_t ExchangeTestClock()
{
    return gExchangeNow.load();
}

// Writes a program through a descriptor no child inherits: a child that a
// thread of this process starts meanwhile would otherwise keep the file open
// for writing, and running it would fail (ETXTBSY).
void WriteTestProgram(const std::string& path, const std::string& text)
{
    // The open below can create the file but not its folder, and SetUp empties the fixture's
    // folder before it writes the program.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Mode 0700 gives the owner the right to execute the file, without which the import could not
    // start it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0) << path;
    // A short write counts as a failure too, since half a shell script could still start and then
    // do something else.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

std::string JournalTestMessage(const std::string& id, const std::string& extra = "")
{
    // The part of the Message-ID before '@' is what InputIds of the fake host reads back. Extra
    // header lines go in before the blank line, so they have to bring their own CR LF.
    return "From: someone@example.org\r\nMessage-ID: <" + id + "@example.org>\r\nSubject: message " + id + "\r\n" +
           extra + "\r\nText of " + id + "\r\n";
}

// --- Stand-ins ---

struct StandInOrganisation : CExchangeOrganisation {
    int installed = 1;
    int32_t version = kExchange2010;
    int journalResult = 0;
    std::string journalError;
    // Left empty while journalResult is 0, this stands for an organisation in which journaling is
    // not set up.
    std::string journalDn;
    // Envelope journaling is the default so that tests not concerned with it get no warning. One
    // case below sets 0 to bring the warning out.
    long heuristics = kEnvelopeJournaling;
    std::map<std::string, std::string> mailOfDn;
    std::vector<std::string> addresses;

    int DetectVersion(int32_t* found) override
    {
        // The version is written only when Exchange is there, so a caller has to look at the
        // result before using it.
        if (installed)
            *found = version;
        return installed;
    }
    // All three outputs are filled whatever the result, so a failing lookup can carry its error
    // text along with the code.
    int JournalRecipient(const ExchangeDirectory&, std::string* dn, long* value, std::string* error) override
    {
        *dn = journalDn;
        *value = heuristics;
        *error = journalError;
        return journalResult;
    }
    int MailByDN(const ExchangeDirectory&, const std::string& dn, std::string* mail, HResult* result) override
    {
        // A DN that the test did not enter fails with 0x80005000, the very number that the log
        // line in FindingTheJournalAndTheMailboxes has to show.
        auto found = mailOfDn.find(dn);
        if (found == mailOfDn.end()) {
            *result = 0x80005000;
            return kADSISearchFailed;
        }
        *mail = found->second;
        return 0;
    }
    int MailboxAddresses(const ExchangeDirectory&, std::vector<std::string>* list, HResult*) override
    {
        // The addresses are added to what the list already holds, which is not cleared here.
        list->insert(list->end(), addresses.begin(), addresses.end());
        return 0;
    }
};

// A message of the stand-in store.
struct StandInMessage {
    int64_t received = 0;
    std::string raw;
    std::string sender;  // set for a journal report's envelope
    std::string recipients;
    // Deleting just sets this flag. The message stays in its folder, so positions do not shift
    // while rows are read, and a test can afterwards see which messages were deleted.
    bool deleted = false;
};

struct StandInFolder {
    std::vector<StandInMessage> messages;
};

// Mailboxes of the stand-in store by address; each folder by its URL,
// the inbox under "inbox".
struct StandInStoreContent {
    // Connections and rows keep references into these maps. Entries of a std::map do not move when
    // others are added, so those references hold as long as the entry itself is not erased.
    std::map<std::string, std::map<std::string, StandInFolder>> mailboxes;
    std::set<std::string> refused;
    std::vector<std::string> connects;  // "user|mailbox"
};

class StandInRows : public CExchangeFolderRows {
public:
    // Takes the folder by reference, so a deletion made through the rows shows in the test's own
    // store content.
    explicit StandInRows(StandInFolder& folder) : folder(folder) {}
    int32_t GetCount() override { return static_cast<int32_t>(folder.messages.size()); }
    int GetDates(int64_t* date, int64_t* received) override
    {
        // An empty folder is at its end from the start, position 0 of size 0, and then both
        // outputs keep their old values.
        if (at >= folder.messages.size())
            return kStoreEnd;
        *date = *received = folder.messages[at].received;
        return kStoreOk;
    }
    int GetEmail(std::string& href, CStr& raw, std::string& messageId, std::string& sender,
                 std::string& recipients) override
    {
        if (at >= folder.messages.size())
            return kStoreEnd;
        const StandInMessage& message = folder.messages[at];
        // Item address and message id come from the position alone: the first row is item0 with
        // id0, whatever the message holds.
        href = "item" + std::to_string(at);
        raw.Set(static_cast<int32_t>(message.raw.size()), message.raw.data());
        messageId = "id" + std::to_string(at);
        sender = message.sender;
        recipients = message.recipients;
        return kStoreOk;
    }
    // Steps first and then looks: with two messages the first call lands on the second one and
    // gives kStoreOk, the next call gives kStoreEnd, and from then on the other methods report the
    // end too.
    int MoveNext() override { return ++at < folder.messages.size() ? kStoreOk : kStoreEnd; }
    int DeleteCurrent() override
    {
        if (at >= folder.messages.size())
            return kStoreEnd;
        // Marks the current row without leaving it, so the caller still has to call MoveNext to
        // reach the next one.
        folder.messages[at].deleted = true;
        return kStoreOk;
    }

private:
    StandInFolder& folder;
    size_t at = 0;
};

class StandInConnection : public CExchangeMailboxConnection {
public:
    explicit StandInConnection(std::map<std::string, StandInFolder>& box) : box(box) {}
    int GetFolders(std::vector<std::string>& folders) override
    {
        // The inbox is left out because it has a method of its own, OpenInbox. The other folders
        // come in the map's order, sorted by URL.
        for (const auto& [url, folder] : box)
            if (url != "inbox")
                folders.push_back(url);
        return kStoreOk;
    }
    int OpenInbox(std::unique_ptr<CExchangeFolderRows>& rows) override { return OpenFolder("inbox", rows); }
    int OpenFolder(const std::string& url, std::unique_ptr<CExchangeFolderRows>& rows) override
    {
        // Looks the folder up with find, as the index operator would quietly add an empty folder
        // for an unknown URL and the failure would never show.
        auto found = box.find(url);
        if (found == box.end())
            return kStoreFailed;
        rows = std::make_unique<StandInRows>(found->second);
        return kStoreOk;
    }

private:
    std::map<std::string, StandInFolder>& box;
};

class StandInStore : public CExchangeStore {
public:
    explicit StandInStore(StandInStoreContent& content) : content(content) {}
    int Connect(const std::string& user, const std::string&, const std::string& mailbox,
                std::unique_ptr<CExchangeMailboxConnection>& connection, std::string& errorText) override
    {
        // Noted before the mailbox is looked up, so an attempt that is then refused is on record
        // as well.
        content.connects.push_back(user + "|" + mailbox);
        auto found = content.mailboxes.find(mailbox);
        // A mailbox named as refused and one that does not exist fail alike, with the same logon
        // error.
        if (content.refused.count(mailbox) || found == content.mailboxes.end()) {
            errorText = "Connection: Logon failure (0x80040111)";
            return kStoreRefused;
        }
        connection = std::make_unique<StandInConnection>(found->second);
        return kStoreOk;
    }

private:
    StandInStoreContent& content;
};

// What the stand-in shell was asked.
struct StandInShellCalls {
    bool installed = true;
    // The extractor of these tests uses only the path of the PST file, so any content will do.
    // What matters to the import is whether the file is there.
    bool writePst = true;  // the export writes the PST file
    std::vector<std::string> journals;
    // One export as the shell was asked for it. A start or end of 0 means no limit on that side.
    struct Export {
        std::string mailbox;
        time_t start, end;
        bool grant, deleting;
        std::vector<std::string> folderIncludes;
        std::string pstPath;
    };
    std::vector<Export> exports;
    std::vector<std::string> removals;  // "delete|mailbox|folders" or "move|mailbox|folders|target"
};

class StandInShell : public CExchangeShell {
public:
    explicit StandInShell(StandInShellCalls& calls) : calls(calls) {}
    bool IsInstalled() override { return calls.installed; }
    int ConfigureJournalMailbox(int32_t, const std::string& mailbox, std::string& error) override
    {
        error.clear();
        calls.journals.push_back(mailbox);
        return 0;
    }
    int ExportMailbox(int32_t, const MailboxExportSpec& spec, bool grant, bool deleting, std::string& error) override
    {
        error.clear();
        // The folder list is copied, because the spec only points to it and the record is read
        // long after the call. A null list is recorded as an empty one.
        calls.exports.push_back({spec.mailbox, spec.start, spec.end, grant, deleting,
                                 spec.folderIncludes ? *spec.folderIncludes : std::vector<std::string>(),
                                 spec.pstPath});
        if (calls.writePst)
            std::ofstream(spec.pstPath, std::ios::binary) << "PST of " << spec.mailbox;
        return 0;
    }
    int DeleteItems(int32_t, const std::string& mailbox, const std::vector<std::string>& folders,
                    std::string& error) override
    {
        calls.removals.push_back("delete|" + mailbox + "|" + Joined(folders));
        return Refuse(folders, error);
    }
    int MoveItems(int32_t, const std::string& mailbox, const std::vector<std::string>& folders,
                  const std::string& target, std::string& error) override
    {
        calls.removals.push_back("move|" + mailbox + "|" + Joined(folders) + "|" + target);
        return Refuse(folders, error);
    }

private:
    static std::string Joined(const std::vector<std::string>& list)
    {
        std::string text;
        for (const std::string& each : list)
            text += (text.empty() ? "" : ",") + each;
        return text;
    }
    // As the real shell: a list that names no folder is refused.
    static int Refuse(const std::vector<std::string>& folders, std::string& error)
    {
        // This text comes back in the log line that the journal test looks for, so the two have to
        // be changed together.
        error = folders.empty() ? "no single folder named" : "";
        return folders.empty() ? kPowerShellRefused : 0;
    }
    StandInShellCalls& calls;
};

// The fixture's host with the Archiver's export rules.
class ExportRulesHost : public SharedImportHost {
public:
    // Keeps a reference to the fixture's rules, so a test may change them after the source is made
    // and the next call of ExportRules hands out the new ones.
    ExportRulesHost(FakeImportHost& shared, ArchiveExportRules& rules) : SharedImportHost(shared), rules(rules) {}
    ArchiveExportRules ExportRules() override { return rules; }

private:
    ArchiveExportRules& rules;
};

// The members are public because the lambdas in the case tables reach them through a reference to
// the fixture, which protected members would not allow.
class ExchangeImport : public ::testing::Test {
public:
    TempFolder folder;
    // SetUp replaces this host, while each source keeps a reference to the one it was made with. A
    // source must therefore be gone before SetUp runs again, which the tables ensure by declaring
    // it inside their loop.
    std::unique_ptr<FakeImportHost> host;
    ArchiveExportRules rules;
    StandInOrganisation* organisation = nullptr;  // owned by the import
    StandInStoreContent store;
    // Not reset by SetUp. Tests that count exports or removals case by case assign an empty value
    // themselves.
    StandInShellCalls shell;
    std::string extractor, trees, calls, pstFolder;

    // Each case of a table begins in an empty folder.
    void SetUp() override
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), error))
            std::filesystem::remove_all(entry.path(), error);
        // State files carry the real time of their writing.
        gExchangeNow = time(nullptr);
        // Has to come after the emptying above, because the host's constructor creates the Input
        // folder inside the fixture's folder.
        host = std::make_unique<FakeImportHost>(folder.Path("work/"));
        trees = folder.Path("trees");
        calls = folder.Path("calls.txt");
        pstFolder = folder.Path("share");
        // Set-up refuses a PST folder that does not exist, so it has to be there before a source
        // is set up.
        std::filesystem::create_directories(pstFolder);
        folder.Write("work/pst.cfg", "[Archiver]\r\n");
        // Records its arguments, then copies trees/<mailbox>/ into the out
        // folder and writes trees/<mailbox>.done's text, or "Completed";
        // trees/<mailbox>.nodone makes it end without a word.
        extractor = folder.Path("bin/pstextract");
        WriteTestProgram(
            extractor,
            "#!/bin/sh\n"
            "printf '%s ' \"$@\" >> '" + calls + "'; echo >> '" + calls + "'\n"
            "while [ $# -gt 0 ]; do case \"$1\" in -pst) pst=$2; shift;; -outfolder) out=$2; shift;;"
            " -done) done=$2; shift;; esac; shift; done\n"
            "folder=${pst%/*}; name=${folder##*/}\n"
            "[ -e '" + trees + "/'\"$name.nodone\" ] && exit 1\n"
            "mkdir -p \"$out\" && cp -r '" + trees + "/'\"$name\"/. \"$out\"/\n"
            "if [ -e '" + trees + "/'\"$name.done\" ]; then cp '" + trees + "/'\"$name.done\" \"$done\"; exit 1; fi\n"
            "echo Completed > \"$done\"\n");
    }

    // Gives settings that pass set-up for the versions used here. A test passes an empty journal
    // to leave it unconfigured, and changes single fields of the result for the rest.
    ArchiveSourceSetUp Settings(const std::string& journal = "journal@corp.example")
    {
        ArchiveSourceSetUp setUp;
        setUp.machine = "dc.corp.example";
        setUp.administrator = "admin";
        setUp.administratorPassword = "secret";
        setUp.journalMailbox = journal;
        setUp.restrictionsFile = "pst.cfg";
        setUp.uncPath = pstFolder;
        return setUp;
    }

    std::unique_ptr<CExchangeImport> Make(int32_t version, int installed = 1)
    {
        ExchangeImportServices services;
        auto made = std::make_unique<StandInOrganisation>();
        // The pointer is taken before ownership passes to the import, so that a test can still
        // change the organisation afterwards. It always refers to the source made last and dies
        // with it.
        organisation = made.get();
        organisation->version = version;
        organisation->installed = installed;
        services.organisation = std::move(made);
        // Store and shell only refer to the fixture's records, so what they were asked can be read
        // even after the source is gone.
        services.store = std::make_unique<StandInStore>(store);
        services.shell = std::make_unique<StandInShell>(shell);
        auto source = std::make_unique<CExchangeImport>(std::make_unique<ExportRulesHost>(*host, rules), extractor,
                                                        std::move(services), ExchangeTestClock);
        source->SetSchedule(1, 60000, 0);
        PstExportTimings& timings = source->ExportTimings();
        timings.afterRequestMs = 0;
        timings.checkMs = 5;
        timings.checks = 50;
        timings.pollMs = 20;
        timings.extractLimitMs = 20000;
        return source;
    }

    // A mailbox's tree as the extractor gives it.
    void AddTree(const std::string& mailbox, const std::vector<std::pair<std::string, std::string>>& files)
    {
        ReplaceTree(folder, "trees/" + mailbox, files);
    }

    std::vector<std::string> ExtractorCalls() const
    {
        std::vector<std::string> lines;
        std::string text = TempFolder::ReadPath(calls), line;
        for (char c : text) {
            // A line counts once its line feed is read, and the extractor program ends each call
            // with one. Text after the last line feed would be dropped.
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    std::string Box(const std::string& mailbox) const { return pstFolder + "/" + mailbox + "/"; }
};

TEST_F(ExchangeImport, SetUpRefusesWhatCannotWork)
{
    struct Case {
        const char* name;
        int32_t version;
        int installed;
        // Runs after the source is made and before it is set up, so it can spoil either the
        // settings or the files on disk. Null leaves both as they are.
        std::function<void(ExchangeImport&, ArchiveSourceSetUp&)> change;
        int32_t result;
        std::string error;  // "@" stands for the fixture's folder
    };
    const Case cases[] = {
        {"no Exchange", kExchange2010, 0, nullptr, CArchiveImportSource::kSetUpUnavailable, "Exchange not detected"},
        {"2010 without a folder", kExchange2010, 1, [](ExchangeImport&, ArchiveSourceSetUp& s) { s.uncPath = ""; },
         CArchiveImportSource::kSetUpBadArgument, "Required PST  extraction directory not configured"},
        {"a folder that is not there", kExchange2010, 1,
         [](ExchangeImport&, ArchiveSourceSetUp& s) { s.uncPath += "/gone"; }, CArchiveImportSource::kSetUpBadArgument,
         "Couldn't find required PST extraction directory '@share/gone'"},
        {"2010 with a path that is no share", kExchange2010, 1,
         [](ExchangeImport&, ArchiveSourceSetUp& s) { s.uncPath = "."; }, CArchiveImportSource::kSetUpBadArgument,
         "Exchange 2010 UNC path '.' does not start \\\\"},
        {"no extractor", kExchange2010, 1,
         [](ExchangeImport& t, ArchiveSourceSetUp&) { std::filesystem::remove(t.extractor); },
         CArchiveImportSource::kSetUpUnavailable, "Couldn't find required PST extractor '@bin/pstextract'"},
        {"no extractor configuration", kExchange2010, 1,
         [](ExchangeImport& t, ArchiveSourceSetUp&) { std::filesystem::remove(t.folder.Path("work/pst.cfg")); },
         CArchiveImportSource::kSetUpUnavailable, "Couldn't find required PST configuration '@work/pst.cfg'"},
        {"2010 with a share", kExchange2010, 1, nullptr, CArchiveImportSource::kSetUpOk, ""},
        {"2007 without a folder uses its own", kExchange2007, 1,
         [](ExchangeImport&, ArchiveSourceSetUp& s) { s.uncPath = ""; }, CArchiveImportSource::kSetUpOk, ""},
        {"2003 reads the store, needing neither", kExchange2003, 1,
         [](ExchangeImport& t, ArchiveSourceSetUp& s) {
             // Both things that the other versions need are taken away at once, to show that
             // set-up for 2003 asks for neither.
             s.uncPath = "";
             std::filesystem::remove(t.extractor);
         },
         CArchiveImportSource::kSetUpOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has called this once already. Calling it again brings back the
        // extractor and the configuration that an earlier case removed.
        SetUp();
        auto source = Make(c.version, c.installed);
        ArchiveSourceSetUp setUp = Settings();
        if (c.change)
            c.change(*this, setUp);
        EXPECT_EQ(source->SetUp(setUp), c.result);
        // Puts the fixture's path where the table has "@", so "@bin/pstextract" becomes the full
        // path. A set-up that succeeds has to leave the error text empty.
        EXPECT_EQ(source->ErrorText(), std::regex_replace(c.error, std::regex("@"), folder.Path()));
        EXPECT_FALSE(folder.Exists("share/test.dat")) << "the write test leaves nothing behind";
        if (c.version == kExchange2007)
            EXPECT_TRUE(folder.Exists("work/temp/exchange")) << "2007's own PST folder is made";
    }
}

TEST_F(ExchangeImport, ShellRoadServesTheJournalFirstAndThenOlderMailboxMail)
{
    // The message at the top of the tree is there to be ignored: only those inside a folder, j1
    // and j2, may arrive in Input.
    AddTree("journal@corp.example", {{"root.eml", JournalTestMessage("j-root")},
                                     {"Inbox/1.eml", JournalTestMessage("j1")},
                                     {"Inbox/2.eml", JournalTestMessage("j2")}});
    AddTree("anna@corp.example", {{"Inbox/a1.eml", JournalTestMessage("a1")}, {"Sent Items/a2.eml", JournalTestMessage("a2")}});
    auto source = Make(kExchange2010);
    ASSERT_EQ(source->SetUp(Settings()), CArchiveImportSource::kSetUpOk);
    // Set between SetUp and SetupMailboxes, as the second is what reads the addresses. The journal
    // is among them on purpose, to show that it is not served again as a user mailbox.
    organisation->addresses = {"anna@corp.example", "journal@corp.example"};
    source->SetupMailboxes();
    EXPECT_EQ(shell.journals, std::vector<std::string>{"journal@corp.example"});

    // The journal's turn: exported whole (rights granted, its items deleted
    // with it), extracted, imported, cleared away.
    const time_t journalStart = gExchangeNow;
    EXPECT_EQ(source->Step(), 1);
    ASSERT_EQ(shell.exports.size(), 1u);
    EXPECT_EQ(shell.exports[0].mailbox, "journal@corp.example");
    EXPECT_EQ(shell.exports[0].start, 0);
    EXPECT_EQ(shell.exports[0].end, 0);
    EXPECT_TRUE(shell.exports[0].grant);
    EXPECT_TRUE(shell.exports[0].deleting);
    EXPECT_EQ(shell.exports[0].pstPath, Box("journal@corp.example") + "mailbox.pst");
    const std::string box = Box("journal@corp.example");
    // The whole command line is compared. The -journal switch belongs to the journal's mailbox
    // alone and is missing from anna's call below.
    EXPECT_EQ(ExtractorCalls(), std::vector<std::string>{"-pst " + box + "mailbox.pst -outfolder " + box +
                                                         "mailbox/folders/ -cfg " + folder.Path("work/pst.cfg") +
                                                         " -delete -folders -journal -done " + box + "mailbox.done "});
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"j1", "j2"}))
        << "files at the top of the tree are not imported";
    EXPECT_FALSE(std::filesystem::exists(box + "mailbox.done"));
    EXPECT_FALSE(std::filesystem::exists(box + "mailbox/folders"));
    EXPECT_FALSE(std::filesystem::exists(box + "mailbox.pst"));
    // The test's clock stands still during a step, so the coverage can be compared for equality
    // with the time noted before it.
    EXPECT_EQ(source->GetToDate(), journalStart) << "the journal covers mail from its first export on";
    EXPECT_EQ(shell.removals, std::vector<std::string>{"delete|journal@corp.example|"})
        << "asked, and refused: no folder is named";
    EXPECT_TRUE(host->Logged("journal@corp.example: Could not delete mailbox items (no single folder named)"));

    // The journal was served a moment ago: user mailboxes get their turn,
    // for mail older than the journal's coverage; the journal itself is
    // not a user mailbox.
    host->ClearInput();
    // Thirty seconds are too few for the journal to be due again, so the two turns that follow
    // bring one more export, and that one is anna's.
    gExchangeNow += 30;
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(source->Step(), 1);
    ASSERT_EQ(shell.exports.size(), 2u);
    EXPECT_EQ(shell.exports[1].mailbox, "anna@corp.example");
    // The export ends where the journal's coverage begins. Mail after that moment comes in through
    // the journal and would otherwise be imported twice.
    EXPECT_EQ(shell.exports[1].end, journalStart);
    EXPECT_FALSE(shell.exports[1].deleting);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"a1", "a2"}));
    EXPECT_EQ(ExtractorCalls().size(), 2u);
    EXPECT_EQ(ExtractorCalls()[1].find("-journal"), std::string::npos);

    // A later set-up keeps the journal's coverage from its state file.
    auto again = Make(kExchange2010);
    // A new source over the same working folder has nothing but the files there to learn the
    // coverage from, so this proves that it was written to disk.
    ASSERT_EQ(again->SetUp(Settings()), CArchiveImportSource::kSetUpOk);
    EXPECT_EQ(again->GetToDate(), journalStart);
}

TEST_F(ExchangeImport, MailboxItemsGoOnlyFromNamedFolders)
{
    struct Case {
        const char* name;
        std::vector<std::string> include;
        bool move;
        // What the shell must have been asked to remove. It stays empty for rules that mean the
        // root or every folder, even when a named folder stands beside them, so that no mailbox is
        // emptied by a broad rule.
        std::vector<std::string> removals;
    };
    const Case cases[] = {
        {"no include rule", {}, false, {}},
        {"every folder as sub(*)", {"sub(*)"}, false, {}},
        {"every folder as wild(*)", {"WILD(*)"}, false, {}},
        {"the root", {"sub(/)"}, false, {}},
        {"the root with its subfolders", {"wild(/*)"}, false, {}},
        {"every folder, written plainly", {"*"}, false, {}},
        {"a named folder beside every folder", {"sub(inbox)", "sub(*)"}, false, {}},
        {"a named folder", {"sub(inbox)"}, false, {"delete|anna@corp.example|sub(inbox)"}},
        {"a named folder, moved", {"sub(inbox)"}, true, {"move|anna@corp.example|sub(inbox)|Archived"}},
        {"every folder, moved", {"sub(*)"}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clears the exports of the case before, as the count of exactly one export below would
        // otherwise fail from the second case on.
        shell = {};
        rules.foldersInclude = c.include;
        AddTree("anna@corp.example", {{"Inbox/a1.eml", JournalTestMessage("a1")}});
        auto source = Make(kExchange2010);
        // Without a journal the first turn belongs to anna's mailbox, so a single step is enough.
        ArchiveSourceSetUp setUp = Settings("");
        // A case asks either for deletion or for a move into the named folder, not for both.
        setUp.deleteMoved = c.move ? 0 : 1;
        setUp.moveTo = c.move ? "Archived" : "";
        ASSERT_EQ(source->SetUp(setUp), CArchiveImportSource::kSetUpOk);
        organisation->addresses = {"anna@corp.example"};
        source->SetupMailboxes();
        EXPECT_EQ(source->Step(), 1);
        // The mail has to arrive in every case. The rules decide only about what happens to the
        // originals.
        EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"a1"})) << host->LoggedText();
        ASSERT_EQ(shell.exports.size(), 1u);
        EXPECT_EQ(shell.exports[0].folderIncludes, c.include);
        EXPECT_EQ(shell.removals, c.removals);
        // A delete exports the whole mailbox, not only the range.
        EXPECT_EQ(shell.exports[0].deleting, !c.removals.empty() && !c.move);
    }
}

TEST_F(ExchangeImport, CompletionTextsDecideWhatIsImported)
{
    struct Case {
        const char* name;
        // Empty means that no text is prepared, and the extractor then writes its own "Completed".
        // "Complete" is one letter short and has to count as a failure.
        std::string done;  // the extractor's completion text; "-" none at all
        bool imported;
        std::string error;
    };
    const Case cases[] = {
        {"completed", "", true, ""},
        {"completed in other case, with more words", "COMPLETED: 2 folders\n", true, ""},
        {"a failure", "readpst failed (1): not a PST file\n", false,
         "Failed to extract PST (readpst failed (1): not a PST file)"},
        {"too short to be a completion", "Complete\n", false, "Failed to extract PST (Complete)"},
        {"no completion file", "-", false, "Failed to extract PST (ended without a completion file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        shell = {};
        AddTree("anna@corp.example", {{"Inbox/a1.eml", JournalTestMessage("a1")}});
        // The two marker files steer the extractor program: .nodone makes it stop before it writes
        // anything, .done replaces its completion text.
        if (c.done == "-")
            folder.Write("trees/anna@corp.example.nodone", "");
        else if (!c.done.empty())
            folder.Write("trees/anna@corp.example.done", c.done);
        auto source = Make(kExchange2010);
        ASSERT_EQ(source->SetUp(Settings("")), CArchiveImportSource::kSetUpOk);
        organisation->addresses = {"anna@corp.example"};
        source->SetupMailboxes();
        EXPECT_EQ(source->Step(), 1);
        const std::string box = Box("anna@corp.example");
        // The extractor copies the tree even when it then reports a failure, so an empty Input
        // shows that the import went by the text and not by the files it found.
        EXPECT_EQ(!host->InputIds().empty(), c.imported);
        EXPECT_FALSE(std::filesystem::exists(box + "mailbox.done")) << "cleared, or to be made again";
        if (c.imported)
            continue;
        EXPECT_TRUE(host->Logged("ExchangeImport: Could not open mailbox anna@corp.example (" + c.error + ")"));
        EXPECT_TRUE(std::filesystem::exists(box + "mailbox.pst")) << "kept for the next visit";

        // The next visit splits the same file again, without a new export.
        std::filesystem::remove(trees + "/anna@corp.example.done");
        // Removing a file that is not there is no error, so both markers can be cleared without
        // asking which one the case had used.
        std::filesystem::remove(trees + "/anna@corp.example.nodone");
        // An hour on, the mailbox is due for another visit.
        gExchangeNow += 3600;
        // A fresh source replaces the first, as after a restart, so the PST file on disk is all
        // that is left of the first visit. The organisation is new as well and needs its addresses
        // again.
        source = Make(kExchange2010);
        ASSERT_EQ(source->SetUp(Settings("")), CArchiveImportSource::kSetUpOk);
        organisation->addresses = {"anna@corp.example"};
        source->SetupMailboxes();
        EXPECT_EQ(source->Step(), 1);
        // Still one export but two runs of the extractor: the kept PST file was used again.
        EXPECT_EQ(shell.exports.size(), 1u);
        EXPECT_EQ(ExtractorCalls().size(), 2u);
        EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"a1"}));
    }
}

TEST_F(ExchangeImport, DebugSwitchKeepsThePstFileAndMailboxNamesStayInTheirFolder)
{
    // The file's mere presence in the working folder is the switch, as it is empty.
    folder.Write("work/psdebug.txt", "");
    AddTree("anna@corp.example", {{"Inbox/a1.eml", JournalTestMessage("a1")}});
    auto source = Make(kExchange2010);
    ASSERT_EQ(source->SetUp(Settings("")), CArchiveImportSource::kSetUpOk);
    // Each mailbox gets a folder of its own under the PST folder, named after it. The last three
    // names would lead out of that folder or deeper into it, so they have to be refused.
    organisation->addresses = {"anna@corp.example", "../escape", "..", "a/b"};
    source->SetupMailboxes();
    // One turn for each of the four addresses. A refused mailbox uses up its turn and still
    // returns 1, so one bad name does not stop the others.
    for (int step = 0; step < 4; ++step)
        EXPECT_EQ(source->Step(), 1);
    ASSERT_FALSE(ExtractorCalls().empty());
    // Two things keep the file: the extractor is not told to delete it, and the import itself
    // leaves it in place.
    EXPECT_EQ(ExtractorCalls()[0].find("-delete"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Box("anna@corp.example") + "mailbox.pst"));
    EXPECT_EQ(shell.exports.size(), 1u) << "a name that leaves the PST folder is never exported";
    EXPECT_TRUE(host->Logged("Could not open mailbox ../escape (Mailbox '../escape' cannot name a folder)"));
    EXPECT_FALSE(folder.Exists("escape"));
}

TEST_F(ExchangeImport, StoreRoadLowersTheCoverageToTheEarliestJournalMessage)
{
    const std::string report = JournalTestMessage("journaled");
    // The first message has an envelope, in which one recipient carries the prefix "smtp:", and
    // the second has none. The earlier time, 5000, is to become the coverage.
    store.mailboxes["journal@corp.example"]["inbox"].messages = {
        {5000, report, "sender@example.org", "anna@corp.example, smtp:bob@corp.example", false},
        {6000, JournalTestMessage("j2"), "", "", false},
    };
    auto& anna = store.mailboxes["anna@corp.example"];
    const std::string inbox = "file://./backofficestorage/corp.example/MBX/anna/Inbox";
    // One message lies before the journal's first at 5000 and one after it, so just the first may
    // be imported.
    anna[inbox].messages = {{4000, JournalTestMessage("old"), "", "", false}, {5500, JournalTestMessage("new"), "", "", false}};
    anna["file://./backofficestorage/corp.example/MBX/anna/Empty"].messages = {};

    auto source = Make(kExchange2003);
    // No journal is configured, so it has to be found through the organisation: first its DN, then
    // the address belonging to that DN.
    ASSERT_EQ(source->SetUp(Settings("")), CArchiveImportSource::kSetUpOk);
    EXPECT_FALSE(source->ShellMode());
    organisation->journalDn = "CN=Journal,DC=corp,DC=example";
    organisation->mailOfDn[organisation->journalDn] = "journal@corp.example";
    organisation->addresses = {"anna@corp.example", "journal@corp.example"};
    source->SetupMailboxes();
    EXPECT_EQ(source->JournalMailbox(), "journal@corp.example");
    EXPECT_TRUE(host->Logged("Using journal mailbox from exchange journal@corp.example"));

    // The journal, through the service's own account: every message, each
    // deleted once handed over; the report's envelope goes with it.
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(store.connects, std::vector<std::string>{"|journal@corp.example"});
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"journaled", "j2"}));
    for (const StandInMessage& message : store.mailboxes["journal@corp.example"]["inbox"].messages)
        EXPECT_TRUE(message.deleted);
    std::string all;
    // The order in which a folder lists its files is not fixed, so the texts are joined and
    // searched as one.
    for (const std::string& file : host->InputFiles())
        all += TempFolder::ReadPath(file);
    EXPECT_NE(all.find("<xheader name=\"X-TarnwickArchiverSrc:\" value=\"journal@corp.example\" />"),
              std::string::npos)
        << all;
    // Each recipient gets an element of its own, and the prefix "smtp:" is gone from bob's
    // address.
    EXPECT_NE(all.find("<sender>sender@example.org</sender><rcptto>anna@corp.example</rcptto>"
                       "<rcptto>bob@corp.example</rcptto>"),
              std::string::npos)
        << all;
    // The lower of the two times, 5000 and 6000. This road takes it from the messages, not from
    // the clock as the shell road does.
    EXPECT_EQ(source->GetToDate(), 5000);

    // Mailboxes then, for mail older than the journal's first message, with
    // the administrator's account; folders are named within the mailbox.
    host->ClearInput();
    gExchangeNow += 10;
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"old"}));
    EXPECT_EQ(store.connects.back(), "admin|anna@corp.example");
    EXPECT_FALSE(anna[inbox].messages[0].deleted) << "user mailboxes keep their mail on this road";
    // Reads the mailbox's state file directly. The folder is entered as Inbox, not by its URL,
    // with 5500, the time of the newest message seen although that one was skipped. The mailbox as
    // a whole counts as complete only up to 5000.
    CStatFile state;
    state.Load(folder.Path("work/data/exoledb"), "anna@corp.example");
    EXPECT_EQ(state.Lookup("Inbox"), 5500);
    EXPECT_EQ(state.completed, 5000) << "complete up to the journal's coverage";
    EXPECT_TRUE(host->Logged("ExchangeImport: Skipped 1 email (already indexed date range)"));

    // An empty journal leaves the coverage where it was; a later message
    // never raises it.
    store.mailboxes["journal@corp.example"]["inbox"].messages.clear();
    // After an hour the journal is due again, so this step and the one after the next change serve
    // it and not anna.
    gExchangeNow += 3600;
    EXPECT_EQ(source->Step(), 1);
    EXPECT_EQ(source->GetToDate(), 5000);
    store.mailboxes["journal@corp.example"]["inbox"].messages = {{9000, JournalTestMessage("j3"), "", "", false}};
    gExchangeNow += 3600;
    EXPECT_EQ(source->Step(), 1);
    // The new message at 9000 lies above the coverage, which can move down but not up, so 5000
    // stands.
    EXPECT_EQ(source->GetToDate(), 5000);
}

TEST_F(ExchangeImport, AJournalMessageNotHandedOverStaysInTheJournal)
{
    store.mailboxes["journal@corp.example"]["inbox"].messages = {{5000, JournalTestMessage("j1"), "", "", false},
                                                                  {6000, JournalTestMessage("j2"), "", "", false}};
    auto source = Make(kExchange2003);
    ASSERT_EQ(source->SetUp(Settings()), CArchiveImportSource::kSetUpOk);
    // The directory cannot be reached, so the import has to fall back on the journal named in its
    // settings and log both facts.
    organisation->journalResult = kADSIServerDown;
    organisation->journalError = "Server not operational/unreachable";
    source->SetupMailboxes();
    EXPECT_TRUE(host->Logged("Couldn't get journal mailbox from Exchange (Server not operational/unreachable)"));
    EXPECT_TRUE(host->Logged("Using override journal mailbox from config journal@corp.example"));
    // The fake host refuses just the next move into Input, so j1 fails and j2 goes through.
    host->failInput = 1;
    EXPECT_EQ(source->Step(), 1);
    const auto& messages = store.mailboxes["journal@corp.example"]["inbox"].messages;
    // A message may be deleted only once it has been handed over, or it would be lost. The failure
    // does not end the run either: j2 is still imported and deleted.
    EXPECT_FALSE(messages[0].deleted);
    EXPECT_TRUE(messages[1].deleted);
    EXPECT_EQ(host->InputIds(), (std::multiset<std::string>{"j2"}));
}

TEST_F(ExchangeImport, FindingTheJournalAndTheMailboxes)
{
    struct Case {
        const char* name;
        std::function<void(StandInOrganisation&)> change;
        std::string configured;
        int mailboxes;
        std::string logged;
        std::string journal;
        // How many of the two addresses end up in the list. On this road none are listed while no
        // journal is known, even with mailboxes switched on.
        size_t listed;
    };
    const Case cases[] = {
        {"journaling not set up", [](StandInOrganisation&) {}, "", 1, "Journaling not setup in Exchange.", "", 0},
        {"not set up, configured instead", [](StandInOrganisation&) {}, "j@corp.example", 1,
         "Using override journal mailbox from config j@corp.example", "j@corp.example", 2},
        {"plain journaling",
         [](StandInOrganisation& o) {
             o.journalDn = "CN=J";
             o.mailOfDn["CN=J"] = "j@corp.example";
             // Without envelope journaling the journal is still used and the mailboxes are still
             // listed. The setting leads to a warning and no more.
             o.heuristics = 0;
         },
         "", 1, "'Envelope journaling' not enabled in Exchange (heuristics=0).", "j@corp.example", 2},
        {"a DN without an address", [](StandInOrganisation& o) { o.journalDn = "CN=J"; }, "", 1,
         "Couldn't find Exchange journal mailbox for user DN (CN=J), (Error 0x80005000)", "", 0},
        {"mailboxes off",
         [](StandInOrganisation& o) {
             o.journalDn = "CN=J";
             o.mailOfDn["CN=J"] = "j@corp.example";
         },
         "", 0, "Using journal mailbox from exchange j@corp.example", "j@corp.example", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto source = Make(kExchange2003);
        ArchiveSourceSetUp setUp = Settings(c.configured);
        setUp.mailboxes = c.mailboxes;
        ASSERT_EQ(source->SetUp(setUp), CArchiveImportSource::kSetUpOk);
        organisation->addresses = {"anna@corp.example", "bob@corp.example"};
        // Has to follow Make, which creates the organisation, and come before SetupMailboxes,
        // which questions it.
        c.change(*organisation);
        source->SetupMailboxes();
        EXPECT_TRUE(host->Logged(c.logged));
        EXPECT_EQ(source->JournalMailbox(), c.journal);
        EXPECT_EQ(source->Mailboxes().size(), c.listed);
    }

    // Without Exchange nothing is listed.
    SetUp();
    auto none = Make(kExchange2010, 0);
    // Set-up fails here and its result is left aside on purpose. The address entered next shows
    // that the list stays empty because Exchange is absent, not because there was nothing to list.
    none->SetUp(Settings());
    organisation->addresses = {"anna@corp.example"};
    none->SetupMailboxes();
    EXPECT_TRUE(host->Logged("Exchange not detected: Exchange archiving disabled"));
    EXPECT_TRUE(none->Mailboxes().empty());
}

TEST_F(ExchangeImport, FolderNamesWithinTheMailbox)
{
    auto storeRoad = Make(kExchange2003);
    ASSERT_EQ(storeRoad->SetUp(Settings()), CArchiveImportSource::kSetUpOk);
    auto shellRoad = Make(kExchange2010);
    ASSERT_EQ(shellRoad->SetUp(Settings()), CArchiveImportSource::kSetUpOk);
    // The part up to and including MBX and the mailbox is cut off, so the mailbox itself gives an
    // empty name. A URL without that part, such as the public folder's, and a plain name come back
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"file://./backofficestorage/corp.example/MBX/anna/Inbox/Sub", "Inbox/Sub"},
        {"file://./backofficestorage/corp.example/MBX/anna/Sent Items", "Sent Items"},
        {"file://./backofficestorage/corp.example/MBX/anna", ""},
        {"file://./backofficestorage/corp.example/Public/Inbox", "file://./backofficestorage/corp.example/Public/Inbox"},
        {"Inbox", "Inbox"},
    };
    for (const auto& [folderUrl, name] : cases) {
        EXPECT_EQ(storeRoad->FolderRelative(folderUrl), name) << folderUrl;
        EXPECT_EQ(shellRoad->FolderRelative(folderUrl), folderUrl) << "the shell road's names are already relative";
    }
}

TEST_F(ExchangeImport, TheArchiverMakesTheRealSource)
{
    CArchiveSourceFactory factory;
    AddImportSources(factory);
    // Checks only that the factory has an entry for Exchange. No source is made from it or run.
    EXPECT_NE(factory.sources[kSourceExchange], nullptr);
}

}  // namespace
