// The antivirus process over real stores and a real libclamav engine with
// an offline EICAR signature: disallowed types (also inside zip and RAR
// attachments), infected attachments with each handling, the action bits,
// the Infected Store with its meta values and quarantine alert, the virus
// notification, encrypted messages, and the command-line scanners (clamd
// and a configured program) beside the engine.
#include "mailcore/antivirus/antivirus_process.h"

#include "core/service/admin_result.h"
#include "core/config/config.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "foundation/codecs/base64.h"
#include "foundation/files/zip_archive.h"
#include "host/admin_reply.h"
#include "mailcore/antivirus/antivirus_engine.h"
#include "mailcore/antivirus/antivirus_notice.h"
#include "mailcore/pipeline/email_processor.h"
#include "mailcore/stores/store_command.h"
#include "message/store_email.h"
#include "net/http_request.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/foundation/base64_text.h"
#include "tests/support/foundation/rar_builder.h"
#include "tests/support/mailcore/antivirus_signatures.h"
#include "tests/support/mailcore/clamd_daemon.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/host/admin_verb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One part for MimeText or one member for ZipOf. ZipOf uses just the name and content; the type
// matters to MimeText alone.
struct Attachment {
    std::string name;
    std::string content;
    std::string type = "application/octet-stream";
};

// A multipart/mixed message with a text body and base64 attachments.
std::string MimeText(const std::string& subject, const std::vector<Attachment>& attachments,
                     const std::string& contentType = "")
{
    // The subject goes in as given, so a test can start it with the mark string. The sender and
    // message id are fixed, and messages are told apart by the id given to Run.
    std::string raw = "From: <ann@remote.org>\r\nTo: <bob@local.org>\r\nSubject: " + subject +
                      "\r\nMessage-ID: <m1@remote.org>\r\nMIME-Version: 1.0\r\n";
    // With a content type given, the attachments are ignored and the message is a single part with
    // a one-word body. That is enough for the encrypted case, where the header decides.
    if (!contentType.empty())
        return raw + "Content-Type: " + contentType + "\r\n\r\nsealed\r\n";
    raw += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain\r\n\r\nHello there.\r\n";
    // The name is written twice, in Content-Type and in Content-Disposition, and the content goes
    // through base64, so binary archives survive as message text.
    for (const Attachment& a : attachments)
        raw += "--b1\r\nContent-Type: " + a.type + "; name=\"" + a.name +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + a.name +
               "\"\r\n\r\n" + Base64Of(a.content) + "\r\n";
    return raw + "--b1--\r\n";
}

// The real process with its log kept in memory, so that tests can compare log lines. The base
// constructors are taken over unchanged.
class LoggedAntivirus : public CAntivirus {
public:
    using CAntivirus::CAntivirus;
    CLog* CreateLog() override { return new LinesLog("antivirus", kLogDebug); }
    // The cast holds because CreateLog makes the log a LinesLog. It needs OpenLog to have run
    // first, which the fixture's Configure sees to.
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

// Fixture with a Process store for the message under test, a Queue store for what is submitted,
// and a processor that owns the antivirus processes. A test calls Configure with its settings,
// passes a message to Run, and reads the outcome from the returned message, the log, the counters
// and the stores.
class AntivirusProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSigtool())
            GTEST_SKIP() << "sigtool (clamav) is not installed";
        // The signatures go to antivirus/db below work/, the folder Configure hands to the
        // process. They must be there before Configure, since that starts the engine.
        ASSERT_FALSE(AddHashSignature(folder, "work/antivirus/db", "Quarn-Test-Eicar", EicarText()).empty());
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        headers = std::make_unique<CEmailHeaderStore>(folder.Path("emailstore.db").c_str());
        // The two store folders are created before the stores are opened on them.
        for (const char* name : {"process", "queue"})
            std::filesystem::create_directories(folder.Path(name));
        work.Open("Process Store", folder.Path("process/").c_str(), false, -1);
        queue.Open("Queue Store", folder.Path("queue/").c_str(), false, -1);
        // Notices and alerts that the process submits land in the Queue store, where Queued finds
        // them.
        processor.SetSubmitDestination(&queue);
    }

    // Configures a new process with the [Antivirus] lines given (and the
    // Infected Store in <folder>/infected/).
    LoggedAntivirus& Configure(const std::string& antivirusLines, const std::string& admins = "a@local.org, b@local.org")
    {
        // The given lines come last, so they stay inside the [Antivirus] section. Debug logging is
        // set ahead of them because the tests also look for lines about single scans.
        const std::string text = "[SMTPServer]\nDomains=local.org\n[Administrator]\nEmailAddressList=" + admins +
                                 "\n[Directories]\nInfectedMail=" + folder.Path("infected/") +
                                 "\n[Antivirus]\nLogLevel=Debug\n" + antivirusLines;
        EXPECT_EQ(0, config.LoadText(text.c_str()));
        EXPECT_EQ(1, processor.Configure(&config, descriptor.root, 0));
        auto made = std::make_unique<LoggedAntivirus>(folder.Path("work/"), *headers);
        // The plain pointer is taken before made is moved into the processor. The returned
        // reference is therefore borrowed and lives as long as the processor keeps the process.
        LoggedAntivirus* kept = made.get();
        // Log and statistics are in place before the process is configured, so that a failure to
        // start the engine is already logged where a test can read it.
        kept->OpenLog();
        kept->SetStatistics(&statistics);
        kept->RegisterCounters();
        std::unique_ptr<CEmailProcess> given = std::move(made);
        // A further call of Configure adds another process and leaves the earlier one alive; the
        // memory test uses two of them side by side.
        processor.AddProcess(given);
        EXPECT_EQ(1, kept->Configure(&config, descriptor.root, 0));
        return *kept;
    }

    // Runs the process on a message stored in the Process store; the
    // message when it passed, else null.
    std::unique_ptr<CEmail> Run(CAntivirus& process, const std::string& raw, const char* id = "msg1")
    {
        auto email = std::make_unique<CStoreEmail>();
        AttachRaw(*email, raw);
        email->SetUID(id);
        email->SetContentWrite(1);
        email->SetSender("ann@remote.org");
        // Two recipients with one sender let the notification test see that the whole envelope is
        // used and not just its first address.
        email->envelope.AddRecipient("bob@local.org");
        email->envelope.AddRecipient("carl@local.org");
        // The message has to be in the store before it is processed, because blocking deletes it
        // from there or moves it to the Infected Store.
        EXPECT_EQ(kStorageOk, work.Add(email.get()));
        // Ownership goes to the process. Null coming back means blocked; otherwise it is the
        // message, possibly changed.
        return process.ProcessEmail(&work, std::move(email));
    }

    // A counter that cannot be found reads as 0. The statistics belong to the fixture, so values
    // add up over several calls of Configure in one test.
    int32_t Counter(const char* name)
    {
        CStatistic* stat = statistics.Find(name);
        return stat ? stat->Get() : 0;
    }

    std::vector<std::string> Files(const char* store)
    {
        // The error code version of the iterator gives an empty list for a missing folder instead
        // of throwing. Names that start with a dot are left out, so just the visible entries
        // count.
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path(store), error))
            if (entry.path().filename().string()[0] != '.')
                names.push_back(entry.path().string());
        return names;
    }

    // The messages in the Queue store.
    std::vector<std::unique_ptr<CEmail>> Queued()
    {
        // The store is rescanned before the walk, so that messages put into its folder since it
        // was opened are seen. The walk ends at the first null.
        std::vector<std::unique_ptr<CEmail>> emails;
        queue.Rescan();
        for (std::unique_ptr<CEmail> email = queue.GetFirst(); email; email = queue.GetNext())
            emails.push_back(std::move(email));
        return emails;
    }

    // Members are destroyed from the bottom up, so the processor with its processes goes before
    // the stores, headers, statistics and configuration they point to, and the temporary folder
    // goes last.
    TempFolder folder;
    CXMLDocument descriptor;
    CConfig config;
    CStatistics statistics;
    std::unique_ptr<CEmailHeaderStore> headers;
    CEmailStore work{"process"};
    CEmailStore queue{"queue"};
    CEmailProcessor processor;
};

// Builds a zip in the temporary folder and returns its bytes. The entry size is passed along, so
// content with zero bytes is stored whole.
std::string ZipOf(const TempFolder& folder, const std::vector<Attachment>& entries)
{
    const std::string path = folder.Path("made.zip");
    // The file name is the same at each call; without the removal an archive left by an earlier
    // call would still be there.
    std::filesystem::remove(path);
    CZipArchive zip;
    EXPECT_EQ(kZipOk, zip.Open(path.c_str(), kZipCreate));
    for (const Attachment& entry : entries)
        EXPECT_EQ(kZipOk, zip.AddData(entry.name.c_str(), CStr(static_cast<int32_t>(entry.content.size()),
                                                               entry.content.data()), nullptr, 0));
    // The archive is closed before it is read back, since a zip gets its directory of entries at
    // the end.
    zip.Close();
    return folder.Read("made.zip");
}

TEST_F(AntivirusProcessTest, DisallowedTypesAlsoInsideZipAndRarAreBlockedMarkedOrRemoved)
{
    // The names inside an archive are read from memory: where a scratch
    // folder would be there is a file.
    folder.Write("work/temp", "not a folder");
    const std::string zip = ZipOf(folder, {{"readme.txt", "hello"}, {"tools/a.exe", "MZ"}});
    // The disallowed name is not the first member of the RAR.
    const std::string rar = rar_builder::Rar4({{"notes.txt", "text"}, {"run.exe", "MZ"}});
    // passes says whether Run returns the message, marked whether its subject gets the default
    // prefix. The logged file name shows where the match was: tools/a.exe (pack.zip) for a member,
    // setup.exe for the attachment itself.
    struct Case {
        const char* handling;
        Attachment attachment;
        bool passes;
        bool marked;
        std::string logged;
    } cases[] = {
        {"Block", {"pack.zip", zip}, false, false,
         "Antivirus blocked 'Tools' (msg1) because the file 'tools/a.exe (pack.zip)' was attached"},
        {"Mark", {"pack.rar", rar}, true, true,
         "Antivirus marked 'Tools' (msg1) as potentially infected  because the file 'run.exe (pack.rar)' was attached"},
        {"Block", {"setup.exe", "MZ"}, false, false,
         "Antivirus blocked 'Tools' (msg1) because the file 'setup.exe' was attached"},
        {"Remove", {"pack.zip", zip}, true, false, "Antivirus allowed 'Tools' (msg1)"},
        {"Block", {"clean.zip", ZipOf(folder, {{"readme.txt", "hello"}, {"noextension", "x"}})}, true, false,
         "Antivirus allowed 'Tools' (msg1)"},
        // An archive that cannot be opened tests nothing.
        {"Block", {"broken.zip", "PK\x03\x04 not really a zip"}, true, false, "Antivirus allowed 'Tools' (msg1)"},
        {"Block", {"broken.rar", "Rar!\x1a\x07 cut short"}, true, false, "Antivirus allowed 'Tools' (msg1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handling) + " " + c.attachment.name);
        // The same patterns serve every case; just the handling differs. AntivirusAction allows
        // both blocking and marking, so the handling takes effect as set.
        LoggedAntivirus& process =
            Configure(std::string("AntivirusAction=Block,Mark\nAttachments=") + c.handling +
                      "\nAttachmentMatches=*.exe,*.scr\nCustomAdviceMessageType=Removed <attachname> for you.\n");
        // The allowed text attachment stands before the tested one. It must not stop the search,
        // and in the Remove case it must still be there afterwards.
        std::unique_ptr<CEmail> out =
            Run(process, MimeText("Tools", {{"a.txt", "fine", "text/plain"}, c.attachment}));
        EXPECT_EQ(c.passes, out != nullptr);
        EXPECT_TRUE(process.Lines().Has(c.logged)) << ::testing::PrintToString(process.Lines().lines);
        // A blocked message has nothing left to look at except the store, which must be empty.
        if (!out) {
            EXPECT_TRUE(Files("process").empty()) << "a blocked message without the Infected Store is deleted";
            continue;
        }
        // The checks below read the message as it would be written out, so they cover the changed
        // headers and parts and not just fields in memory.
        const std::string written = Serialised(*out);
        EXPECT_EQ(c.marked, written.find("Subject: Potential SPAM:Tools") != std::string::npos) << written;
        // One forbidden member takes the whole zip away, and the advice names both member and
        // archive.
        if (std::string(c.handling) == "Remove") {
            EXPECT_EQ(std::string::npos, written.find("filename=\"pack.zip\"")) << written;
            // The advice goes into the text, not into the text attachment.
            EXPECT_NE(std::string::npos, written.find("Hello there.\r\nRemoved tools/a.exe (pack.zip) for you.\r\n"))
                << written;
            // ZmluZQ== is the word fine in base64: the text attachment is untouched and is now the
            // last part before the closing boundary.
            EXPECT_NE(std::string::npos, written.find("filename=\"a.txt\"\r\n\r\nZmluZQ==\r\n\r\n--b1--")) << written;
        }
    }
    // Totals over the seven cases: the Remove case detaches once, the two Block hits count as
    // infected and as deleted, and the RAR is marked once. The clean and unreadable archives add
    // nothing.
    EXPECT_EQ(1, Counter("EmailInfectedDetached"));
    EXPECT_EQ(2, Counter("EmailInfected"));
    EXPECT_EQ(2, Counter("EmailInfectedDeleted"));
    EXPECT_EQ(1, Counter("EmailInfectedMarked"));
}

TEST_F(AntivirusProcessTest, InfectedAttachmentsAreMarkedDetachedOrBlockedAndCleanOnesPass)
{
    // patterns selects the attachments to scan and scanner says what happens on a hit. Detach logs
    // the message as allowed, because what goes on no longer holds the virus.
    struct Case {
        const char* scanner;
        const char* patterns;
        bool passes;
        std::string logged;
    } cases[] = {
        {"Mark", "*.com,*.zip", true,
         "Antivirus marked 'Parcel' (msg1) as potentially infected  because attachment 'virus.com' contained the "
         "virus 'Quarn-Test-Eicar.UNOFFICIAL' (1)"},
        {"Detach", "*.com", true, "Antivirus allowed 'Parcel' (msg1)"},
        {"Block", "*.com", false,
         "Antivirus blocked 'Parcel' (msg1) because attachment 'virus.com' contained the virus "
         "'Quarn-Test-Eicar.UNOFFICIAL' (1)"},
        // Without scanned patterns nothing is scanned, whatever the setting.
        {"Block", "", true, "Antivirus allowed 'Parcel' (msg1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scanner) + " " + c.patterns);
        LoggedAntivirus& process = Configure(std::string("AntivirusAction=Block,Mark\nScanner=") + c.scanner +
                                             "\nScannerAttachmentMatches=" + c.patterns +
                                             "\nCustomAdviceMessageVirus=<attachname> held <virus> (<viruscode>).\n");
        // letter.com matches the pattern too but is clean, so the process has to scan it, log
        // that, and go on to the second attachment.
        std::unique_ptr<CEmail> out =
            Run(process, MimeText("Parcel", {{"letter.com", "Dear reader"}, {"virus.com", EicarText()}}));
        EXPECT_EQ(c.passes, out != nullptr);
        EXPECT_TRUE(process.Lines().Has(c.logged)) << ::testing::PrintToString(process.Lines().lines);
        // The last case has an empty pattern list, so no scan line can be expected for it.
        if (*c.patterns) {
            EXPECT_TRUE(process.Lines().Has(
                "Embedded scan: email 'Parcel' (msg1) has no virus detected in attachment 'letter.com'"));
        }
        // Detaching leaves its own log line, as the closing line says just that the message was
        // allowed. The advice fills in attachment, virus and code 1.
        if (std::string(c.scanner) == "Detach") {
            const std::string written = Serialised(*out);
            EXPECT_EQ(std::string::npos, written.find("filename=\"virus.com\"")) << written;
            EXPECT_NE(std::string::npos, written.find("virus.com held Quarn-Test-Eicar.UNOFFICIAL (1).")) << written;
            EXPECT_TRUE(process.Lines().Has("Embedded scan: email 'Parcel' (msg1) had the virus "
                                            "'Quarn-Test-Eicar.UNOFFICIAL' (1) in 'virus.com', detaching"));
        }
    }
    EXPECT_TRUE(Files("work/antivirus").size() == 1) << "only the signature folder stays: saved copies are removed";

    // The engine looks inside archives.
    LoggedAntivirus& zipped = Configure("AntivirusAction=Block,Mark\nScanner=Block\nScannerAttachmentMatches=*.zip\n");
    // The pattern matches the outer name inner.zip and the virus is found in the member, yet the
    // log names the attachment and not the member.
    EXPECT_EQ(nullptr, Run(zipped, MimeText("Packed", {{"inner.zip", ZipOf(folder, {{"virus.com", EicarText()}})}})));
    EXPECT_TRUE(zipped.Lines().Has("Antivirus blocked 'Packed' (msg1) because attachment 'inner.zip' contained the "
                                   "virus 'Quarn-Test-Eicar.UNOFFICIAL' (1)"));

    // An encrypted message is neither scanned nor counted.
    LoggedAntivirus& process = Configure("Scanner=Block\nScannerAttachmentMatches=*.*\n");
    // Earlier messages in this test have already raised the counter, so the value is compared with
    // the one taken here.
    const int32_t before = Counter("EmailInfected");
    // The scanner is on and *.* would match attachments, so it is the encrypted content type that
    // keeps this message from being scanned.
    std::unique_ptr<CEmail> sealed =
        Run(process, MimeText("Secret", {}, "application/x-pkcs7-mime; smime-type=enveloped-data"), "enc1");
    ASSERT_NE(nullptr, sealed);
    EXPECT_TRUE(process.Lines().Has("Not checking email Secret enc1 because it is encrypted"));
    EXPECT_EQ(before, Counter("EmailInfected"));
}

TEST_F(AntivirusProcessTest, ActionBitsTurnBlockingIntoMarkingAndMarkingIntoNothing)
{
    // The scanner is set to Block throughout and the action bits decide what is left of it. The
    // last two fields are the rise of each counter, not its total.
    struct Case {
        const char* action;
        bool passes;
        const char* subject;
        int32_t infected;
        int32_t marked;
    } cases[] = {
        {"Block,Mark", false, nullptr, 1, 0},
        {"Mark", true, "Potential SPAM:Parcel", 0, 1},
        {"None", true, "Parcel", 1, 1},
    };
    // With Mark alone the block becomes a mark and the counter for marks rises. With None the
    // message passes with its subject as it was, while both counters rise by one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const int32_t infectedBefore = Counter("EmailInfected");
        const int32_t markedBefore = Counter("EmailInfectedMarked");
        LoggedAntivirus& process = Configure(std::string("AntivirusAction=") + c.action +
                                             "\nScanner=Block\nScannerAttachmentMatches=*.com\n");
        std::unique_ptr<CEmail> out = Run(process, MimeText("Parcel", {{"virus.com", EicarText()}}));
        EXPECT_EQ(c.passes, out != nullptr);
        // The subject is null just for the blocked case, which returns no message and so does not
        // get here.
        if (out) {
            EXPECT_STREQ(c.subject, out->subjectField.Get());
        }
        EXPECT_EQ(c.infected, Counter("EmailInfected") - infectedBefore);
        EXPECT_EQ(c.marked, Counter("EmailInfectedMarked") - markedBefore);
    }
}

TEST_F(AntivirusProcessTest, MarkStringIsNotPrefixedTwice)
{
    // The subject already starts with the configured MarkString, so marking has to notice this.
    // Prefixed again it would read [VIRUS][VIRUS] Parcel.
    LoggedAntivirus& process =
        Configure("AntivirusAction=Block,Mark\nMarkString=[VIRUS]\nScanner=Mark\nScannerAttachmentMatches=*.com\n");
    std::unique_ptr<CEmail> out = Run(process, MimeText("[VIRUS] Parcel", {{"virus.com", EicarText()}}));
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("[VIRUS] Parcel", out->subjectField.Get());
}

TEST_F(AntivirusProcessTest, InfectedStoreKeepsBlockedAndDetachedMailAndAlertsAtTheThreshold)
{
    // Quarantine in the action list turns the Infected Store on, at the path set under
    // InfectedMail. Blocking by file type and detaching by virus are both active, so mail reaches
    // the store in two ways.
    LoggedAntivirus& process = Configure("AntivirusAction=Block,Mark,Quarantine\nScanner=Detach\n"
                                         "ScannerAttachmentMatches=*.com\nAttachments=Block\nAttachmentMatches=*.exe\n"
                                         "Alert=1\nAlertAfter=2\n");
    ASSERT_NE(nullptr, process.GetInfectedStore());
    // The store administration finds it by its short name.
    CStoreCommand command;
    // The command gets the process as its one store owner, and the search must return the store
    // together with the owner it belongs to.
    command.owners.push_back(&process);
    CStoreOwner* owner = nullptr;
    EXPECT_EQ(process.GetInfectedStore(), command.FindComponentStore("infected", &owner));
    EXPECT_EQ(&process, owner);

    // Blocked by type: moved into the Infected Store.
    EXPECT_EQ(nullptr, Run(process, MimeText("One", {{"setup.exe", "MZ"}}), "one"));
    // Detached: passes on, and a copy is kept.
    std::unique_ptr<CEmail> detached = Run(process, MimeText("Two", {{"virus.com", EicarText()}}), "two");
    ASSERT_NE(nullptr, detached);
    // The meta values are on the message that goes on, so later steps can tell what was done to
    // it. virus and reasondata both hold the bare name, reason the full sentence.
    EXPECT_STREQ("detached", detached->metaValues.Get("action"));
    EXPECT_STREQ("attachment 'virus.com' was removed because it contained the virus 'Quarn-Test-Eicar.UNOFFICIAL' (1)",
                 detached->metaValues.Get("reason"));
    EXPECT_STREQ("Quarn-Test-Eicar.UNOFFICIAL", detached->metaValues.Get("virus"));
    EXPECT_STREQ("Quarn-Test-Eicar.UNOFFICIAL", detached->metaValues.Get("reasondata"));
    // Run calls just the antivirus, so the test itself does the move to the queue. This is why the
    // queue holds two messages at the end.
    EXPECT_EQ(kStorageOk, work.Move(detached.get(), queue, false)) << "the message itself moves on as usual";

    std::unique_ptr<CEmail> kept = process.GetInfectedStore()->FindByName("one");
    ASSERT_NE(nullptr, kept);
    EXPECT_STREQ("blocked", kept->metaValues.Get("action"));
    EXPECT_STREQ("the file 'setup.exe' was attached", kept->metaValues.Get("reason"));
    ASSERT_NE(nullptr, process.GetInfectedStore()->FindByName("two"));

    // The alert went out when the store reached two, and not again at three.
    EXPECT_EQ(nullptr, Run(process, MimeText("Three", {{"other.exe", "MZ"}}), "three"));
    // One and Three were blocked and Two was detached with a copy kept, which makes three.
    EXPECT_EQ(3, process.GetInfectedStore()->Files().GetCount());
    std::vector<std::unique_ptr<CEmail>> queued = Queued();
    int alerts = 0;
    // The detached message is in the queue as well, so the alert is picked out by its subject and
    // counted.
    for (const auto& email : queued) {
        const std::string text = Serialised(*email);
        if (text.find("Subject: quarn Alert: Antivirus Quarantine contains more than 2 suspect emails.") ==
            std::string::npos)
            continue;
        ++alerts;
        for (const char* part : {"From: \"quarn\" <a@local.org>", "To: <a@local.org>", "Cc: <b@local.org>",
                                 "X-TWK-AutoGenerated: antivirus",
                                 "The virus Quarantine store contains more than 2 suspect emails.\r\n"})
            EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
        // The first administrator is in To and the second in Cc, and the envelope must carry both.
        EXPECT_EQ(2, email->envelope.GetRecipientCount());
        EXPECT_STREQ("virusalert", email->metaValues.Get("systype"));
    }
    EXPECT_EQ(1, alerts);
    EXPECT_EQ(2u, queued.size()) << "the alert and the detached message";
}

TEST_F(AntivirusProcessTest, NotificationReplacesEveryPlaceholder)
{
    // The notice text is made from these facts alone, so no message, engine or store is needed
    // here. The two name lists run in parallel: a.com goes with V1 and b.com with V2.
    AntivirusNoticeFacts facts;
    facts.allowed = true;
    facts.marked = true;
    facts.reason = "why";
    facts.subject = "Parcel";
    facts.sender = "ann@remote.org";
    facts.recipients = {"bob@local.org", "carl@other.org"};
    facts.primaryDomain = "local.org";
    facts.infectedNames = {"a.com", "b.com"};
    facts.virusNames = {"V1", "V2"};
    facts.blockedFile = "setup.exe";
    facts.productName = "Quarn";
    // An empty custom text gives the built-in one. Words after the placeholder name, as in <virus
    // Found:>, are put in front of the value with a blank, so it becomes the text Found: and then
    // the list.
    struct Case {
        std::string custom;
        std::string expected;
    } cases[] = {
        {"", "This is an automatic notification from your installation of Quarn.\r\n\r\nDetails: Marked - why\r\n\r\n"},
        {"<action>|<domain>|<recipientdomain>|<virus Found:>|<attachment File:>|<virus>|<attachment>|<subject>|<from>|"
         "<to>",
         "Marked - why|local.org|local.org| Found:a.com : V1\r\nb.com : V2\r\n| File:setup.exe|a.com : V1\r\nb.com : "
         "V2\r\n|setup.exe|Parcel|ann@remote.org|bob@local.org,\r\ncarl@other.org,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, AntivirusNoticeBody(c.custom, facts));
    // With the lists and the file name empty, a placeholder shrinks to one blank and its extra
    // words are dropped, hence [ ][ ].
    facts.infectedNames.clear();
    facts.virusNames.clear();
    facts.blockedFile.clear();
    // The first word follows from two flags: not allowed gives Blocked, allowed and marked gives
    // Marked, allowed without a mark gives Modified.
    facts.allowed = false;
    EXPECT_EQ("Blocked - why:[ ][ ]", AntivirusNoticeBody("<action>:[<virus list>][<attachment name>]", facts));
    facts.allowed = true;
    facts.marked = false;
    EXPECT_EQ("Modified - why", AntivirusNoticeBody("<action>", facts));
    // An empty subject template falls back to the built-in warning; a custom one has <subject>
    // replaced.
    EXPECT_EQ("Virus warning: 'Parcel'", AntivirusNoticeSubject("", "Parcel"));
    EXPECT_EQ("Found in Parcel!", AntivirusNoticeSubject("Found in <subject>!", "Parcel"));
}

TEST_F(AntivirusProcessTest, NotificationGoesToTheChosenRecipientsThroughTheQueue)
{
    // The CustomNDR settings shape the notice, and AlertTo names three groups at once, so the test
    // can see them joined in one envelope.
    LoggedAntivirus& process = Configure(
        "AntivirusAction=Block,Mark\nScanner=Block\nScannerAttachmentMatches=*.com\nEnableAlert=1\n"
        "AlertTo=Administrators,Sender,Recipients\nCustomNDRFrom=Virus Desk\nCustomNDRSender=desk@local.org\n"
        "CustomNDRSubject=Stopped: <subject>\nCustomNDRMessage=<action> <virus Infected:>\n");
    EXPECT_EQ(nullptr, Run(process, MimeText("Parcel", {{"virus.com", EicarText()}})));
    std::vector<std::unique_ptr<CEmail>> queued = Queued();
    // One notice serves all recipients, and the blocked message itself must not be in the queue.
    ASSERT_EQ(1u, queued.size());
    const std::string notice = Serialised(*queued[0]);
    for (const char* part :
         {"From: \"Virus Desk\" <desk@local.org>", "Subject: Stopped: Parcel", "To: <ann@remote.org>",
          "X-TWK-AutoGenerated: antivirus", "Content-Type: text/plain; charset=UTF-8",
          "Content-Transfer-Encoding: 8bit",
          "\r\n\r\nBlocked - The email was blocked because the attached file 'virus.com' contained the virus "
          "'Quarn-Test-Eicar.UNOFFICIAL' (1)  Infected:virus.com : Quarn-Test-Eicar.UNOFFICIAL\r\n"})
        EXPECT_NE(std::string::npos, notice.find(part)) << part << "\n" << notice;
    EXPECT_STREQ("virusalert", queued[0]->metaValues.Get("systype"));
    // The envelope sender is the first administrator, although the From header shows the
    // configured Virus Desk address.
    EXPECT_STREQ("a@local.org", queued[0]->envelope.GetSender()->GetAddress());
    // The sender is in To:; the administrators and the recipients are in the envelope.
    std::vector<std::string> recipients;
    for (int32_t i = 0; i < queued[0]->envelope.GetRecipientCount(); ++i)
        recipients.emplace_back(queued[0]->envelope.GetRecipient(i));
    // The order in the envelope is not part of what is tested, so the addresses are sorted first.
    // Two administrators, the sender and two recipients make five.
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ((std::vector<std::string>{"a@local.org", "ann@remote.org", "b@local.org", "bob@local.org",
                                        "carl@local.org"}),
              recipients);
}

TEST_F(AntivirusProcessTest, CommandLineScannersScanBesideTheEngineAndAreLimitedInTime)
{
    if (!ClamdDaemon::Available())
        GTEST_SKIP() << "clamd is not installed";
    ClamdDaemon clamd;
    // clamd reads the same signature folder as the engine, so it knows the same virus under the
    // same name.
    ASSERT_TRUE(clamd.Start(folder, folder.Path("work/antivirus/db")));
    const std::string clamdFolder = folder.Path("conf");
    // A clean attachment scanned by the engine, clamd and a program.
    LoggedAntivirus& process = Configure("AntivirusAction=Block,Mark\nScanner=Block\nScannerAttachmentMatches=*.txt,*.com\n"
                                         "FileScanClamD=1\nFileScanClamDPath=" + clamdFolder +
                                         "\nFileScanOther=1\nFileScanCmdLine=/bin/true -q <filename>\n");
    // clamd and the configured program make two; the embedded engine is not in this count although
    // it scans as well.
    EXPECT_EQ(2u, process.ScannerCount());
    ASSERT_NE(nullptr, Run(process, MimeText("Clean", {{"letter.txt", "Dear reader"}})));
    // Each scanner logs its own result, which shows that a clean answer from one does not keep the
    // others from running.
    for (const char* line : {"Embedded scan: email 'Clean' (msg1) has no virus detected in attachment 'letter.txt'",
                             "ClamD command-line scan: email 'Clean' (msg1) has no virus detected in attachment "
                             "'letter.txt'",
                             "Other command-line scan: email 'Clean' (msg1) has no virus detected in attachment "
                             "'letter.txt'"})
        EXPECT_TRUE(process.Lines().Has(line)) << line;

    // With the engine off, clamd finds the virus and names the scanner.
    LoggedAntivirus& clamdOnly = Configure("AntivirusAction=Block,Mark\nScanner=Off\nScannerAttachmentMatches=*.com\n"
                                           "FileScanClamD=1\nFileScanClamDPath=" + clamdFolder + "\n");
    // With the engine off, a hit from clamd alone must be enough to block the message.
    EXPECT_EQ(nullptr, Run(clamdOnly, MimeText("Parcel", {{"virus.com", EicarText()}})));
    EXPECT_TRUE(clamdOnly.Lines().Has("ClamD scan: email 'Parcel' (msg1) had the virus 'Quarn-Test-Eicar.UNOFFICIAL' "
                                      "(1) in 'virus.com', blocking"))
        << ::testing::PrintToString(clamdOnly.Lines().lines);

    // A scanner program that hangs is stopped at the limit and the message passes.
    LoggedAntivirus& hanging = Configure("AntivirusAction=Block,Mark\nScannerAttachmentMatches=*.txt\n"
                                         "FileScanOther=1\nFileScanCmdLine=/usr/bin/tail -f <filename>\nFileScanTimeout=1\n");
    // tail -f does not end by itself, so the scan is over only when the limit of one second stops
    // it. The bound of 20 seconds leaves room for a slow machine and still catches a scan that is
    // not stopped.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(nullptr, Run(hanging, MimeText("Slow", {{"letter.txt", "Dear reader"}})));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A scan that was stopped counts as not done, logged with -1, and not as an infection.
    EXPECT_TRUE(hanging.Lines().Has("Other command-line scan: email 'Slow' (msg1) attachment 'letter.txt' could not be "
                                    "scanned for virus (-1)"))
        << ::testing::PrintToString(hanging.Lines().lines);
}

TEST_F(AntivirusProcessTest, AMissingEngineIsAnErrorOnlyWhenTheEmbeddedScannerIsOn)
{
    // The signatures are moved away before Configure, so the engine cannot load in any of the
    // cases.
    std::filesystem::rename(folder.Path("work/antivirus/db"), folder.Path("saved-db"));
    // Without a Scanner setting, or with Off beside an external program, a missing engine is no
    // error. Mark and Block need it, and Block does so even without patterns to scan.
    const struct {
        const char* lines;
        bool error;
    } cases[] = {
        {"", false},
        {"Scanner=Off\nFileScanOther=1\nFileScanCmdLine=/bin/true <filename>\n", false},
        {"Scanner=Mark\nScannerAttachmentMatches=*.com\n", true},
        {"Scanner=Block\n", true},
    };
    // A process made by this round has its own log, so a line from an earlier case cannot be taken
    // for its own.
    for (const auto& c : cases) {
        LoggedAntivirus& process = Configure(c.lines);
        const bool logged = process.Lines().Has(
            "Antivirus engine initialization failure (Antivirus not correctly installed): No emails will be scanned "
            "for virus. Check your installation, and if the problem persists reinstall the product");
        EXPECT_EQ(logged, c.error) << c.lines << ::testing::PrintToString(process.Lines().lines);
    }
}

TEST_F(AntivirusProcessTest, EngineWithoutSignaturesLeavesEveryScanFailingUntilTheyArrive)
{
    // The folder is renamed and not deleted, so the same signatures can be put back further down.
    std::filesystem::rename(folder.Path("work/antivirus/db"), folder.Path("saved-db"));
    LoggedAntivirus& process = Configure("AntivirusAction=Block,Mark\nScanner=Block\nScannerAttachmentMatches=*.com\n");
    EXPECT_TRUE(process.Lines().Has("Antivirus engine initialization failure (Antivirus not correctly installed): No "
                                    "emails will be scanned for virus. Check your installation, and if the problem "
                                    "persists reinstall the product"));
    // A scan that cannot be done lets the message through; the log line with -3 is the one sign
    // that it was not checked.
    ASSERT_NE(nullptr, Run(process, MimeText("Parcel", {{"virus.com", EicarText()}})));
    EXPECT_TRUE(process.Lines().Has(
        "Embedded scan: email 'Parcel' (msg1) attachment 'virus.com' could not be scanned for virus (-3)"));

    // Signatures that arrive are loaded by the next update.
    std::filesystem::rename(folder.Path("saved-db"), folder.Path("work/antivirus/db"));
    // The running process picks up the signatures through its own engine, without a new Configure.
    process.Engine().Update(nullptr);
    // A new id is used because the first message passed and was not taken out of the Process store
    // by this test.
    EXPECT_EQ(nullptr, Run(process, MimeText("Parcel", {{"virus.com", EicarText()}}), "msg2"));
}

TEST_F(AntivirusProcessTest, StatusVerbInstallAndMemoryReport)
{
    LoggedAntivirus& process = Configure("AntivirusAction=Block,Mark\nAttachments=Block\nAttachmentMatches=*.exe,*.scr\n");
    // The request is parsed from raw text, so no server is needed; its verb and option are those
    // an administration client would send.
    const std::string head = "GET /ANTIVIRUSINFO?options=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    CStr raw(static_cast<int32_t>(head.size()), head.data());
    CHTTPRequest request;
    request.Set(0, "127.0.0.1", static_cast<int32_t>(head.size()), &raw, nullptr);
    CAdminReply reply;
    EXPECT_EQ(kAdminSuccess, RunSourceVerb(process, "ANTIVIRUSINFO", &request, &reply));
    const std::string text(reply.text.data ? reply.text.data : "", reply.text.length);
    EXPECT_EQ(0u, text.find("<antivirusinfo><vpsinfo engine=\"ClamAV\" status=\"Running\"")) << text;
    CAdminReply other;
    // A verb the antivirus does not know gives kAdminNotHandled, so that the caller can offer it
    // to another component.
    EXPECT_EQ(kAdminNotHandled, RunSourceVerb(process, "EMAILSTORE", &request, &other));

    // Memory: each pattern list adds its patterns' lengths and 8 per pattern.
    CStr report;
    // This process differs from the first in having no patterns, so subtracting the two reports
    // leaves the cost of the list: 5 for *.exe, 5 for *.scr and 2 * 8, which is 26.
    LoggedAntivirus& without = Configure("AntivirusAction=Block,Mark\nAttachments=Block\n");
    EXPECT_EQ(5 + 5 + 2 * 8, process.GetMemoryUsage(report) - without.GetMemoryUsage(report));

    LinesLog progress("install", kLogDebug);
    // The installer works in a folder of its own, because Uninstall would otherwise remove the
    // signatures the fixture's processes use.
    CAntivirus installer(folder.Path("fresh/"));
    EXPECT_EQ(0, installer.Install(&progress));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path("fresh/antivirus/db")));
    EXPECT_EQ(0, installer.Uninstall());
    EXPECT_FALSE(std::filesystem::exists(folder.Path("fresh/antivirus/db")));
}

TEST_F(AntivirusProcessTest, SubmittedMailIsScannedUnlessTheAntivirusRanOnItAlready)
{
    // The returned reference is not needed: here the processor runs the antivirus as one of its
    // processes, and the outcome is read from the queue and the counter.
    Configure("AntivirusAction=Block,Mark\nScanner=Block\nScannerAttachmentMatches=*.com\n");
    // processed is the list of processes that have already handled the message, and stored is the
    // expected answer: 0 when the antivirus stops it, 1 when it is submitted.
    struct Case {
        const char* processed;
        int stored;
    } cases[] = {
        {nullptr, 0},
        {"router,Antivirus", 1},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processed ? c.processed : "(none)");
        auto email = std::make_unique<CStoreEmail>();
        AttachRaw(*email, MimeText("Sent", {{"virus.com", EicarText()}}));
        // Each message gets its own id, sent1 and sent2, since both go through the same Process
        // store.
        const std::string id = "sent" + std::to_string(++number);
        email->SetUID(id.c_str());
        email->SetContentWrite(1);
        email->SetSender("bob@local.org");
        email->envelope.AddRecipient("ann@remote.org");
        // Without the meta value the antivirus runs and blocks the virus. With router,Antivirus it
        // is skipped, so even an infected message goes on.
        if (c.processed)
            email->SetMeta("processed", c.processed);
        ASSERT_EQ(kStorageOk, work.Add(email.get()));
        EXPECT_EQ(c.stored, processor.SubmitAfterProcesses(&work, std::move(email), false));
    }
    // Just the second message reached the queue and just the first was deleted, so the skipped run
    // left no trace in the counter.
    EXPECT_EQ(1u, Queued().size());
    EXPECT_EQ(1, Counter("EmailInfectedDeleted"));
}

}  // namespace
