// The spam blocker's quarantine over a real junk store and Email Processor:
// filing (a store that refuses a blocked message lets it go on marked),
// forwarding, release and delete by name, a user's quarantine deleted by
// filter and date, the store totals, and JUNKCOUNT and the store command's
// verbs on the store "spam" asked by curl through a real administration
// server on loopback.
#include "core/logs/log.h"
#include "foundation/containers/sz_list.h"
#include "host/admin_verbs.h"
#include "host/service_app.h"
#include "mailcore/stores/store_command.h"
#include "message/store_email.h"
#include "spam/learning/pattern_match_retrain_thread.h"
#include "spam/spam_blocker.h"
#include "storage/email_header_query.h"
#include "storage/email_header_store.h"
#include "storage/email_store.h"
#include "storage/storage_result.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/support/host/loopback_admin_server.h"
#include "users/user_database.h"
#include "users/user_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each test starts a blocker with StartWithJunkStore, puts a message with a verdict into the
// Process store with Held and hands it to the quarantine. RowState then tells what became of the
// message's header row, which can outlast a deletion, so the tests check the row and the stored
// file separately.
class QuarantineTest : public SpamBlockerTest {
protected:
    // A blocker with a junk store under the flow's folder, settings after.
    CLoggedSpamBlocker& StartWithJunkStore(const std::string& settings = "")
    {
        // The caller's settings go in before the [Directories] line, so they must end with a line
        // break. Without one the section header would be glued to the last setting and JunkMail
        // would no longer stand in its section.
        CLoggedSpamBlocker& blocker =
            *Start("SpamAction=Store\n" + settings + "[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
        // EXPECT and not ASSERT, because a fatal assertion returns void and this method returns a
        // reference. Without a store the failure is recorded here and the test runs on.
        EXPECT_NE(blocker.GetQuarantine().GetJunkStore(), nullptr);
        return blocker;
    }

    // A message held in the Process store, as the check holds it: subject,
    // envelope and the meta values the verdict wrote ("spamblocker",
    // "reason", "match").
    std::unique_ptr<CStoreEmail> Held(const std::string& name, const std::string& subject, const char* verdict,
                                      const char* reason = "Bad subject", const char* match = "99")
    {
        // The name serves as UID and in the Message-ID, and it is the key by which the tests later
        // find the message in the stores, in the queue and in the log.
        auto email = std::make_unique<CStoreEmail>();
        AttachRaw(*email, "From: <sender@example.org>\r\nTo: <ann@local.org>\r\nSubject: " + subject +
                              "\r\nMessage-ID: <" + name + "@example.org>\r\n\r\nHello.\r\n");
        email->SetUID(name.c_str());
        email->SetContentWrite(1);
        // The envelope has two recipients while the To header names only ann. A test that finds
        // both addresses after a release therefore knows they came from the envelope and not from
        // the header.
        email->SetSender("sender@example.org");
        email->envelope.AddRecipient("ann@local.org");
        email->envelope.AddRecipient("bob@local.org");
        email->SetMeta("spamblocker", verdict);
        // A null reason or match leaves that meta value unset. The defaults matter to the tests on
        // marking, since they fill the <reason> and <weight> places of a MarkString.
        if (reason)
            email->SetMeta("reason", reason);
        if (match)
            email->SetMeta("match", match);
        // The store works on the object through a plain pointer, and the caller keeps owning it.
        // That same object is later passed to StoreSpam or ForwardSpam together with the Process
        // store.
        EXPECT_EQ(flow.Store(CMailStores::kProcess).Add(email.get()), kStorageOk);
        return email;
    }

    // The flags of the junk store's header row of a message (kHeaderLive,
    // kHeaderDeleted ...), -1 when it has none.
    static int64_t RowState(CSpamBlocker& blocker, const std::string& name)
    {
        // A failed query and a missing row both give -1, so a test that expects -1 cannot tell the
        // two apart.
        std::unique_ptr<CEmailHeaderQuery> cursor;
        if (blocker.GetQuarantine().GetJunkStore()->QueryHeaders(&cursor, name.c_str(), nullptr) != kEmailStoreOk || !cursor)
            return -1;
        return cursor->Int64(kHeaderColFlags);
    }
};

// Both rows expect the file to leave the Process store and to be found by name in the junk store.
// Only the state of the header row differs: markDeleted files the message as already deleted, yet
// its file is still there to be read.
TEST_F(QuarantineTest, FilingMovesTheMessageIntoTheJunkStoreWithANewRow)
{
    CLoggedSpamBlocker& blocker = StartWithJunkStore();
    struct Case {
        const char* name;
        bool markDeleted;
        int32_t state;
    } cases[] = {{"blocked1", false, kHeaderLive}, {"deleted1", true, kHeaderDeleted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CStoreEmail> email = Held(c.name, "Cheap pills", "blocked");
        EXPECT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, c.markDeleted), 0);
        // A count of zero shows a move and not a copy. The second row relies on the first having
        // left nothing behind.
        EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 0u);
        std::unique_ptr<CStoreEmail> filed = blocker.GetQuarantine().GetJunkStore()->FindByName(c.name);
        ASSERT_NE(filed, nullptr);
        EXPECT_STREQ(filed->subjectField.Get(), "Cheap pills") << "filed unmarked";
        EXPECT_EQ(RowState(blocker, c.name), c.state);
    }
}

// StoreSpam returns the reason for the refusal and logs a warning, and markDeleted then decides
// the message's fate. With false the message stays in the Process store with a marked subject and
// can still be delivered; with true it is removed although it was never filed.
TEST_F(QuarantineTest, AStoreThatRefusesABlockedMessageLetsItGoOnMarkedAndADeletedOneGoes)
{
    struct Case {
        const char* name;
        bool junkStore;
        bool markDeleted;
        int32_t result;
        const char* warning;
        bool kept;  // left in the Process store, marked
    } cases[] = {
        {"full", true, false, kFileStoreFull,
         "The spam store is too full (1 of 1 allowed). You need to delete or empty some emails before any more "
         "emails can be stored. The email will not be stored in the spam Store",
         true},
        {"fulldeleted", true, true, kFileStoreFull,
         "The spam store is too full (1 of 1 allowed). You need to delete or empty some emails before any more "
         "emails can be stored. The email will not be stored in the spam Store",
         false},
        {"nostore", false, false, -1,
         "There was an error adding an email to the spam store. Check your disk space. The email will not be "
         "stored in the spam Store",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a junk store starts from a configuration that has neither
        // SpamAction=Store nor a JunkMail folder, which is why StoreSpam gives -1 there and not
        // kFileStoreFull.
        CLoggedSpamBlocker& blocker = c.junkStore ? StartWithJunkStore("MarkString=[SPAM <reason>]\n")
                                                  : *Start("MarkString=[SPAM <reason>]\n");
        if (c.junkStore) {
            // One filed message and a limit of 1 fill the store, which gives the "1 of 1 allowed"
            // of the warning. The limit is set on the running store and not through the settings.
            std::unique_ptr<CStoreEmail> first = Held("first", "One", "blocked");
            ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *first, false), 0);
            blocker.GetQuarantine().GetJunkStore()->Files().maxCount = 1;
        }
        std::unique_ptr<CStoreEmail> email = Held(c.name, "Hello there", "blocked");
        EXPECT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, c.markDeleted), c.result);
        EXPECT_TRUE(blocker.lines->Has(c.warning)) << c.warning;
        EXPECT_EQ(flow.FileCount(CMailStores::kProcess), c.kept ? 1u : 0u);
        if (c.kept) {
            // The <reason> in the MarkString is replaced by the "Bad subject" that Held wrote as
            // meta value, and the mark goes before the subject with no space added.
            EXPECT_STREQ(email->subjectField.Get(), "[SPAM Bad subject]Hello there");
            // The verdict changes from "blocked" to "marked" on the object itself, so later steps
            // that read the meta value see a message that was let through.
            EXPECT_STREQ(email->metaValues.Get("spamblocker"), "marked");
        }
        // The Process store is emptied after each row. A message kept by one row would otherwise
        // be counted in the FileCount of the next.
        flow.Store(CMailStores::kProcess).Files().Invalidate();
        while (auto left = flow.Store(CMailStores::kProcess).GetFirst())
            flow.Store(CMailStores::kProcess).RemoveByName(left->GetName());
    }
}

// The same refusal as in the test before, but here the processor runs the whole check. The verdict
// comes from the SenderFromMatch setting and not from meta values written by the test.
TEST_F(QuarantineTest, ThroughTheProcessorAFullStoreLetsABlockedMessageGoOnMarkedAndADeletedOneGoes)
{
    struct Case {
        const char* name;
        const char* action;
        bool delivered;
    } cases[] = {{"blockedfull", "Block", true}, {"deletedfull", "Delete", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The From address differs from the envelope sender's.
        CLoggedSpamBlocker& blocker =
            StartWithJunkStore(std::string("SenderFromMatch=") + c.action + "\nSpamAction=Store,Mark,Block,Delete\n");
        // A limit of 0 refuses even the first message, so nothing has to be filed beforehand and
        // the warning reads "0 of 0 allowed".
        blocker.GetQuarantine().GetJunkStore()->Files().maxCount = 0;
        flow.PutIn(c.name, "From: y@outside.example\r\nTo: u@local.org\r\nSubject: about " + std::string(c.name) +
                               "\r\n\r\nhello\r\n",
                   "x@outside.example", {"u@local.org"});
        flow.Run();
        EXPECT_TRUE(blocker.lines->Has("The spam store is too full (0 of 0 allowed). You need to delete or empty some "
                                       "emails before any more emails can be stored. The email will not be stored in "
                                       "the spam Store"));
        const auto queued = flow.Queue();
        ASSERT_EQ(queued.count(c.name), c.delivered ? 1u : 0u);
        // These settings name no MarkString, and the subject is then marked with "Potential
        // SPAM:". Only the blocked row is looked up, because at() would throw for the deleted one.
        if (c.delivered)
            EXPECT_NE(queued.at(c.name).raw.find("Subject: Potential SPAM:about blockedfull\r\n"), std::string::npos)
                << queued.at(c.name).raw;
        // Nothing may stay behind in either store: the delivered message has moved on to the
        // queue, and the deleted one is gone without having been filed.
        EXPECT_EQ(flow.FileCount(CMailStores::kIn) + flow.FileCount(CMailStores::kProcess), 0u);
    }
}

// An empty ForwardTo queues nothing. With an address, a separate message is queued under a name of
// its own, with its own sender and a single recipient.
TEST_F(QuarantineTest, AForwardedCopyGoesToTheForwardAddressAloneAndTheMessageKeepsItsEnvelope)
{
    for (const char* forwardTo : {"", "spamtrap@example.net"}) {
        SCOPED_TRACE(forwardTo);
        CLoggedSpamBlocker& blocker = StartWithJunkStore(std::string("ForwardTo=") + forwardTo + "\n");
        std::unique_ptr<CStoreEmail> email = Held("forwarded", "Cheap pills", "blocked");
        blocker.GetQuarantine().ForwardSpam(&flow.Store(CMailStores::kProcess), *email);
        const auto queued = flow.Queue();
        // Checked before the two cases part, so it holds with and without a forward address. The
        // copy's recipient and sender must not leak into the original, which is still to be filed
        // or delivered to ann and bob.
        EXPECT_EQ(email->envelope.Recipients(), (std::vector<std::string>{"ann@local.org", "bob@local.org"}));
        EXPECT_STREQ(email->envelope.GetSender()->GetAddress(), "sender@example.org");
        if (!*forwardTo) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        // The copy's name is not known beforehand, so the only entry of the queue is taken. The
        // size check above has to come first, since begin() of an empty map must not be
        // dereferenced.
        const QueuedEmail& copy = queued.begin()->second;
        EXPECT_NE(copy.name, "forwarded");
        EXPECT_EQ(copy.recipients, (std::vector<std::string>{forwardTo}));
        EXPECT_EQ(copy.sender, "a@local.org") << "the first administrator";
        EXPECT_NE(copy.raw.find("Subject: Cheap pills"), std::string::npos);
        EXPECT_TRUE(blocker.lines->Has("Forwarding spam email 'Cheap pills' (forwarded) to recipient "
                                       "<spamtrap@example.net>"));
        // The message itself is still where it was.
        EXPECT_EQ(flow.FileCount(CMailStores::kProcess), 1u);
    }
}

// A message with the verdict "marked" has already reached its recipients, so its release sends
// nothing unless WebUIResendMarked is on; its row is then only set to deleted. A "blocked" message
// was never delivered, and its release queues it whatever that setting says.
TEST_F(QuarantineTest, ReleaseDeliversThroughTheQueueUnlessTheCopyWasDeliveredMarkedAlready)
{
    struct Case {
        const char* name;
        const char* verdict;
        bool resendMarked;
        bool mark;
        bool delivered;
        const char* subject;  // as delivered
    } cases[] = {
        {"markedcopy", "marked", false, false, false, nullptr},
        {"markedresent", "marked", true, false, true, "Subject: Cheap pills\r\n"},
        {"blocked", "blocked", false, false, true, "Subject: Cheap pills\r\n"},
        {"blockedmarked", "blocked", false, true, true, "Subject: [Bad subject 99]Cheap pills\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of hive calls would otherwise grow from row to row, while each row compares
        // the whole list with its own single name.
        hiveCalls = HiveCalls();
        // The <weight> in the MarkString is filled from the "match" meta value. With the reason
        // "Bad subject" and the match 99, a release with marking gives "[Bad subject 99]Cheap
        // pills", and one without it leaves the subject as it was filed.
        CLoggedSpamBlocker& blocker = StartWithJunkStore(std::string("MarkString=[<reason> <weight>]\nHoneypot=1\n"
                                                                     "HoneypotSent=1\nWebUIResendMarked=") +
                                                         (c.resendMarked ? "1" : "0") + "\n");
        std::unique_ptr<CStoreEmail> email = Held(c.name, "Cheap pills", c.verdict);
        ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, false), 0);
        // The value is taken before the release so that the row checks only its own increase,
        // whatever earlier rows added to the counter.
        const int64_t releasedBefore = Counter("EmailQuarReleased");
        CSZList names;
        // The empty and the unknown name come first, to show that they neither stop the release of
        // the real one nor add to the counter.
        for (const char* name : {"", "unknown", c.name})
            names.AddCopy(name);
        // The result is 1 in every row, even where nothing is delivered. It is therefore not the
        // number of released messages; the counter gives that.
        EXPECT_EQ(blocker.GetQuarantine().QuarantineRelease(names, c.mark), 1);

        const auto queued = flow.Queue();
        EXPECT_EQ(Counter("EmailQuarReleased") - releasedBefore, c.delivered ? 1 : 0);
        // With HoneypotSent on, the hive is taught a released message as good under its name. The
        // marked copy that is not sent again teaches it nothing.
        EXPECT_EQ(hiveCalls.taughtGood, c.delivered ? std::vector<std::string>{c.name} : std::vector<std::string>{});
        if (!c.delivered) {
            EXPECT_TRUE(queued.empty());
            EXPECT_EQ(RowState(blocker, c.name), kHeaderDeleted);
            continue;
        }
        ASSERT_EQ(queued.count(c.name), 1u);
        const QueuedEmail& sent = queued.at(c.name);
        // Both envelope recipients survive the way through the junk store and back into the queue.
        EXPECT_EQ(sent.recipients, (std::vector<std::string>{"ann@local.org", "bob@local.org"}));
        EXPECT_NE(sent.raw.find(c.subject), std::string::npos) << sent.raw;
        EXPECT_EQ(blocker.GetQuarantine().GetJunkStore()->FindByName(c.name), nullptr) << "it left the junk store";
    }
}

// The maker gives the feature a retrain thread with empty links and does not start it. The blocker
// argument is there only to fit the signature that the makers expect.
std::unique_ptr<CEmailPatternMatchRetrainUpdateThread> MakeIdleRetrainThread(CSpamBlocker&)
{
    return std::make_unique<CEmailPatternMatchRetrainUpdateThread>(PatternMatchThreadLinks{});
}

// Two messages are released with marking, one below and one above the size limit. Both must reach
// the queue, but only the small one may leave a copy in the Retrain store.
TEST_F(QuarantineTest, ReleasedMailUnder128KBIsCopiedForTheRetrainingWhileItCollects)
{
    // The maker is set before the blocker starts, because the start builds the features from the
    // makers. The check further down makes sure that the thread is really there.
    makers.retrainThread = MakeIdleRetrainThread;  // never started: it collects
    CLoggedSpamBlocker& blocker = StartWithJunkStore("MarkString=[<reason>]\n");
    ASSERT_NE(blocker.GetCheckParts().features.RetrainThread(), nullptr);
    blocker.ConnectStores(*flow.stores, flow.processor.get());
    std::unique_ptr<CStoreEmail> small = Held("small", "Cheap pills", "blocked");
    // The subject alone holds 0x20000 = 131072 letters, which is exactly 128 KB, so the whole
    // message is certain to be over the limit.
    std::unique_ptr<CStoreEmail> large = Held("large", "Cheap pills " + std::string(0x20000, 'x'), "blocked");
    for (CStoreEmail* email : {small.get(), large.get()})
        ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, false), 0);
    CSZList names;
    names.AddCopy("small");
    names.AddCopy("large");
    blocker.GetQuarantine().QuarantineRelease(names, true);

    CEmailStore& retrain = flow.Store(CMailStores::kRetrain);
    retrain.Files().Invalidate();
    std::unique_ptr<CStoreEmail> copy = retrain.FindByName("small");
    ASSERT_NE(copy, nullptr);
    // The copy carries the mark as well, so it is taken from the message as released and not as
    // filed.
    EXPECT_STREQ(copy->subjectField.Get(), "[Bad subject]Cheap pills");
    EXPECT_EQ(retrain.FindByName("large"), nullptr);
    // Both are delivered, marked, from their own files.
    const auto queued = flow.Queue();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(queued.at("small").raw.find("Subject: [Bad subject]Cheap pills\r\n"), std::string::npos);
    // Only the start of the long subject is compared, without a line end, because more than 128 KB
    // of letters follow.
    EXPECT_NE(queued.at("large").raw.find("Subject: [Bad subject]Cheap pills x"), std::string::npos);
    EXPECT_EQ(blocker.GetQuarantine().GetJunkStore()->Files().GetCount(), 0);
}

// The counter goes by the names asked for and the hive by the messages found. Three names with one
// missing give 3 in EmailQuarDeleted but 2 in HoneyEmail, and the missing name in the middle does
// not keep "two" from being deleted.
TEST_F(QuarantineTest, DeleteCountsEveryNameAndTeachesTheHiveTheFoundOnes)
{
    CLoggedSpamBlocker& blocker = StartWithJunkStore("Honeypot=1\nHoneypotDelete=1\n");
    for (const char* name : {"one", "two", "kept"}) {
        std::unique_ptr<CStoreEmail> email = Held(name, "Cheap pills", "blocked");
        ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, false), 0);
    }
    CSZList names;
    for (const char* name : {"one", "missing", "two"})
        names.AddCopy(name);
    // The result is 1 for three names, two of them found, so it is no count of deletions.
    EXPECT_EQ(blocker.GetQuarantine().QuarantineDelete(names, false), 1);
    EXPECT_EQ(Counter("EmailQuarDeleted"), 3);
    EXPECT_EQ(Counter("HoneyEmail"), 2);
    EXPECT_EQ(hiveCalls.taughtSpam, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(RowState(blocker, "one"), kHeaderDeleted);
    EXPECT_EQ(RowState(blocker, "two"), kHeaderDeleted);
    EXPECT_EQ(RowState(blocker, "kept"), kHeaderLive);

    // Without HoneypotDelete the hive learns nothing; the names still count.
    Reconfigure(blocker, "Honeypot=1\nSpamAction=Store\n[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n");
    // One more name takes EmailQuarDeleted from 3 to 4, while HoneyEmail stays at 2. The row is
    // set to deleted all the same, so deleting does not depend on teaching the hive.
    CSZList last;
    last.AddCopy("kept");
    blocker.GetQuarantine().QuarantineDelete(last, false);
    EXPECT_EQ(Counter("EmailQuarDeleted"), 4);
    EXPECT_EQ(Counter("HoneyEmail"), 2);
    EXPECT_EQ(RowState(blocker, "kept"), kHeaderDeleted);
}

// A row is deleted only if it fits the filter text, was filed before the given time and belongs to
// one of the addresses. Each of the three messages that must stay live fails exactly one of these
// conditions.
TEST_F(QuarantineTest, AUsersQuarantineIsDeletedByFilterAndDateAmongTheirAddressesOnly)
{
    CLoggedSpamBlocker& blocker = StartWithJunkStore();
    // Filing takes the row's time from this clock, so setting testNow before each StoreSpam dates
    // the message without any waiting.
    flow.headers->SetClock(TestClock);
    struct Filed {
        const char* name;
        const char* subject;
        const char* recipient;
        time_t filed;
    } filed[] = {
        {"old-pills", "Cheap pills", "ann@local.org", 1000},
        {"old-watches", "Fine watches", "ann@local.org", 1000},
        {"new-pills", "Cheap pills", "ann@local.org", 5000},
        {"bob-pills", "Cheap pills", "bob@local.org", 1000},
    };
    for (const Filed& f : filed) {
        testNow = f.filed;
        std::unique_ptr<CStoreEmail> email = Held(f.name, f.subject, "blocked");
        // Held always adds ann and bob. Had both stayed, "bob-pills" would also be ann's, and with
        // its matching subject and its time of 1000 it would be deleted with hers.
        while (email->envelope.GetRecipientCount() > 0)
            email->envelope.RemoveRecipient(0);
        email->envelope.AddRecipient(f.recipient);
        ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, false), 0);
    }
    CSZList ann;
    ann.AddCopy("ann@local.org");
    // Nothing happens without addresses, though the filter alone would
    // select rows.
    CSZList none;
    // An empty list and a null one are treated alike: nothing is deleted, yet the result is 1 as
    // for a call that does delete. An absent list must not be taken for "all users".
    EXPECT_EQ(blocker.GetQuarantine().QuarantineDeleteForUser("pills", 403, 3000, &none), 1);
    EXPECT_EQ(blocker.GetQuarantine().QuarantineDeleteForUser("pills", 403, 3000, nullptr), 1);
    for (const Filed& f : filed)
        EXPECT_EQ(RowState(blocker, f.name), kHeaderLive) << f.name;

    EXPECT_EQ(blocker.GetQuarantine().QuarantineDeleteForUser("pills", 403, 3000, &ann), 1);
    // With the filter "pills" and the time 3000, "old-pills" (1000) goes. "old-watches" has
    // another subject, "new-pills" was filed at 5000, and "bob-pills" belongs to an address that
    // is not in the list.
    const std::map<std::string, int64_t> expected = {
        {"old-pills", kHeaderDeleted}, {"old-watches", kHeaderLive}, {"new-pills", kHeaderLive}, {"bob-pills", kHeaderLive}};
    for (const auto& [name, state] : expected)
        EXPECT_EQ(RowState(blocker, name), state) << name;
}

TEST_F(QuarantineTest, TheTotalsAreLoggedOnlyWhenTheLogShowsThem)
{
    CLoggedSpamBlocker& blocker = StartWithJunkStore();
    std::unique_ptr<CStoreEmail> email = Held("one", "Cheap pills", "blocked");
    // Filed with markDeleted, the message counts as deleted from the start. This gives the line's
    // 1 in total, made up of 0 active and 1 deleted, and the flush leaves it in that state.
    ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, true), 0);
    blocker.GetQuarantine().QuarantineFlush();
    EXPECT_TRUE(blocker.lines->Has("Store Total: 1 (0 active, 1 deleted, 0 to purge)"));
}

// The application behind the administration server: the blocker's verbs
// and the store command over the blocker's junk store.
class CQuarantineAdminApp : public CServiceApp {
public:
    // The application keeps only references, so the blocker and the store command must outlive it.
    // The test declares both before it, and C++ destroys locals in reverse order.
    CQuarantineAdminApp(CSpamBlocker& blocker, CStoreCommand& stores)
        : CServiceApp(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1"), blocker(blocker), stores(stores)
    {
    }
    // The table of verbs is built anew for each request, with the blocker's verbs added before
    // those of the store command, and Run then picks the handler by name.
    int32_t Command(const char* verb, CHTTPRequest* request, CAdminReply* reply) override
    {
        CAdminVerbs verbs;
        blocker.AddVerbs(verbs);
        stores.AddVerbs(verbs);
        return verbs.Run(verb, request, reply);
    }

private:
    CSpamBlocker& blocker;
    CStoreCommand& stores;
};

// The requests travel from curl through the server to CQuarantineAdminApp and its verbs, and the
// effects are read back from the blocker's counters, the junk store's rows and the queue.
TEST_F(QuarantineTest, JunkCountAndTheStoreVerbsOfTheSpamStoreThroughTheAdministrationServer)
{
    if (access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed";
    CUserDatabase users;
    ASSERT_EQ(users.Open(flow.folder.Path().c_str(), "email"), 0);
    CUserRecord ann(&users);
    ann.SetUserName("ann");
    ann.SetEmail("ann@local.org");
    // Deliberately different from the three messages filed below, so the answer shows which number
    // comes from the user's record and which from the store.
    ann.spamCount = 4;
    ASSERT_EQ(users.AddUser(&ann, true), 1);
    // Started directly and not with StartWithJunkStore, because the blocker also needs the user
    // database here and that helper does not pass one on.
    CLoggedSpamBlocker& blocker =
        *Start("SpamAction=Store\nMarkString=[<reason>]\n[Directories]\nJunkMail=" + flow.folder.Path("junk") + "\n",
               &users);
    ASSERT_NE(blocker.GetQuarantine().GetJunkStore(), nullptr);
    for (const char* name : {"s1", "s2", "s3"}) {
        std::unique_ptr<CStoreEmail> email = Held(name, "Cheap pills", "blocked");
        ASSERT_EQ(blocker.GetQuarantine().StoreSpam(&flow.Store(CMailStores::kProcess), *email, false), 0);
    }
    CStoreCommand stores;
    // The blocker is listed as an owner so that the store command can reach its junk store under
    // the name "spam". The queue store and the processor are needed for sending.
    stores.owners = {&blocker};
    stores.queueStore = &flow.Store(CMailStores::kQueue);
    stores.processStore = &flow.Store(CMailStores::kProcess);
    stores.processor = flow.processor.get();
    CQuarantineAdminApp app(blocker, stores);
    LoopbackAdminServer server(app, "Quar-s3cret");
    ASSERT_TRUE(server.Listening());

    // The users are given as one list parted by commas. An unknown one gets an error attribute in
    // its own element, and the request as a whole still succeeds with 200.
    CurlAnswer count = server.Ask("JUNKCOUNT", {{"user", "ann,nobody@local.org"}});
    EXPECT_EQ(count.status, 200);
    EXPECT_EQ(count.body, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<quarantine count=\"3\"><user name=\"ann\" "
                          "count=\"4\"/><user name=\"nobody@local.org\" error=\"Not found\"/></quarantine>\r\n");

    // Delete two, undelete one of them, send it and the third marked, then
    // empty the store.
    const struct Step {
        // The steps build on each other, so their order matters and the counters are running
        // totals. Undeleting takes EmailQuarDeleted back from 2 to 1, sending s2 and s3 raises
        // EmailQuarReleased to 2, and emptying brings the deletions to 2 again although s1 had
        // been counted before.
        const char* verb;
        const char* option;
        const char* body;
        int64_t deleted;   // EmailQuarDeleted after the step
        int64_t released;  // EmailQuarReleased after the step
        int64_t s1, s2;    // the rows' states after the step (-1: gone)
    } steps[] = {
        {"delete", "", "0@#s1\n0@#s2\n", 2, 0, kHeaderDeleted, kHeaderDeleted},
        {"undelete", "", "0@#s2\n", 1, 0, kHeaderDeleted, kHeaderLive},
        {"send", "mark", "0@#s2\n0@#s3\n", 1, 2, kHeaderDeleted, -1},
        // Emptying counts what the store still holds (s1) as deleted.
        {"empty", "", "", 2, 2, -1, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.verb);
        CurlAnswer answer =
            server.Ask("EMAILSTORE", {{"store", "spam"}, {"verb", step.verb}, {"option", step.option}}, step.body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(Counter("EmailQuarDeleted"), step.deleted);
        EXPECT_EQ(Counter("EmailQuarReleased"), step.released);
        EXPECT_EQ(RowState(blocker, "s1"), step.s1);
        EXPECT_EQ(RowState(blocker, "s2"), step.s2);
    }
    // The "mark" option of the send step puts "[Bad subject]" before both subjects. s1 was deleted
    // and never sent, so the queue holds exactly two messages.
    const auto queued = flow.Queue();
    ASSERT_EQ(queued.size(), 2u);
    for (const char* name : {"s2", "s3"}) {
        ASSERT_EQ(queued.count(name), 1u) << name;
        EXPECT_NE(queued.at(name).raw.find("Subject: [Bad subject]Cheap pills\r\n"), std::string::npos) << name;
    }
}

}  // namespace
