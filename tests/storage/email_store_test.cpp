// The e-mail store over a real folder and header database: messages added,
// moved, deleted and found with their rows, the maximum and the retention
// ages, listings, and the mirror thread's first pass.
#include "storage/email_store.h"

#include "core/config/config.h"
#include "core/logs/log.h"
#include "message/mime_part.h"
#include "message/store_email.h"
#include "storage/email_header_result.h"
#include "storage/storage_result.h"
#include "tests/storage/email_header_fixture.h"
#include "tests/support/message/email_samples.h"
#include "tests/support/wait_until.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

namespace {

std::unique_ptr<CStoreEmail> StoreTestEmail(const char* id, const char* subject = "stored")
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, std::string("Message-ID: <") + id + "@x.org>\r\nFrom: \"Ann\" <Ann@X.org>\r\nSubject: " +
                          subject + "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nbody\r\n");
    email->SetUID(id);
    email->SetContentWrite(1);
    email->SetSender("bounce@x.org");
    // The capital letter here, like those in the From line, lets a test see that rows hold
    // addresses in lower case.
    email->envelope.AddRecipient("R@y.org");
    // Ends up in the row's action column, which the filter "action=spam" selects on.
    email->SetMeta("action", "spam");
    return email;
}

// Puts several e-mail stores over the one header database that the base fixture provides. Rows of
// different stores therefore lie side by side and are told apart only by their store number.
class EmailStoreTest : public HeaderDbTest {
protected:
    std::string Folder(const char* name) { return folder.Path(name); }

    // The mirror thread starts after delayMs (never, in the tests' time, by default).
    std::unique_ptr<CEmailStore> MakeStore(const char* headerName, bool mirror, const char* display,
                                           const char* folderName, int32_t delayMs = 3600000)
    {
        auto made = std::make_unique<CEmailStore>(headerName, mirror, *store, HeaderTestClock);
        // Set before Open, so the delay is already in place when a mirror thread can start. With
        // the default of one hour, rows change only through the calls a test makes itself.
        made->SetMirrorTiming(delayMs, 1, 1);
        // The display name becomes the prefix of the file names: "Queue Store" and the message q1
        // give "Queue Store_q1.twml".
        made->Open(display, Folder(folderName).c_str(), mirror, -1);
        return made;
    }

    bool HasFile(const char* folderName, const char* file)
    {
        return std::filesystem::exists(Folder(folderName) + "/" + file);
    }

    // Renders the whole header table as one string, one "name=flags@store " per row in name order,
    // so a test can compare all rows at once. Flags read 2 for active, 1 for deleted and 0 for to
    // be purged; "a=1@1 " is a deleted message a of store 1.
    std::string Rows()
    {
        std::string text;
        std::unique_ptr<CEmailHeaderQuery> cursor;
        // Only the sort key is set, so rows of every store and with any flags come back, including
        // those waiting for their purge.
        EmailHeaderFilter filter;
        filter.sortKeys = "uid";
        EXPECT_EQ(store->QuerySorted(filter, &cursor), kHeaderOk);
        // The cursor already stands on its first row after the query, so the body reads before
        // Next steps on. Without a cursor the loop starts at kHeaderNoRow and the result is an
        // empty string.
        for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next()) {
            text += std::string(cursor->Text(kHeaderColName)) + "=" + cursor->Text(kHeaderColFlags) + "@" +
                    cursor->Statement().GetText("uidStore") + " ";
        }
        return text;
    }
};

TEST_F(EmailStoreTest, AStoreWithoutMirrorStartsNoThreadAndDeletesAtOnce)
{
    auto plain = MakeStore("", false, "Queue Store", "queue");
    EXPECT_EQ(plain->GetMirrorState(), kMirrorIdle);
    auto email = StoreTestEmail("q1");
    ASSERT_EQ(plain->Add(email.get()), kStorageOk);
    EXPECT_TRUE(HasFile("queue", "Queue Store_q1.twml"));
    int64_t count = 0;
    // A store without mirror answers with its own code instead of a count of 0, so a caller can
    // tell "no rows kept" from "no messages".
    EXPECT_EQ(plain->CountHeaders(kHeaderLive, nullptr, 0, &count), kEmailStoreNoMirror);
    EmailStoreListing listing;
    EXPECT_EQ(plain->StatusXML(listing), kEmailStoreNoMirror);
    // Without a row to carry a deleted mark, the file itself has to go in this call; a mirrored
    // store returns the same 0 but keeps the file for a later purge.
    EXPECT_EQ(plain->Delete(email.get()), 0);
    EXPECT_FALSE(HasFile("queue", "Queue Store_q1.twml"));
    EXPECT_EQ(Rows(), "");
}

TEST_F(EmailStoreTest, AddedMessagesGetRowsFromTheirEnvelopeAndHeaders)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    // The two tabs in the subject must reach the row as a single space.
    ASSERT_EQ(error->Add(StoreTestEmail("e1", "a\t\tfolded").get()), kStorageOk);
    std::unique_ptr<CEmailHeaderQuery> cursor;
    ASSERT_EQ(error->QueryHeaders(&cursor, "e1", nullptr), kEmailStoreOk);
    ASSERT_TRUE(cursor);
    // The sender comes from the envelope, while the next value comes from the From header; its
    // display name goes to a column of its own, szFrm.
    EXPECT_STREQ(cursor->GetSender(), "bounce@x.org");
    EXPECT_STREQ(cursor->GetFrom(), "ann@x.org");
    EXPECT_STREQ(cursor->GetRecipients(), "r@y.org");
    EXPECT_STREQ(cursor->Statement().GetText("szFrm"), "Ann");
    EXPECT_STREQ(cursor->Statement().GetText("szAction"), "spam");
    EXPECT_STREQ(cursor->Text(kHeaderColSubject), "a folded");
    // The Date header, 14 Nov 2023 22:13:20 UTC, in seconds since 1970.
    EXPECT_EQ(cursor->Int64(kHeaderColDateEmail), 1700000000);
    // Copied into a string because the cursor that supplies the text is released before the
    // lookup.
    const std::string shortCode = cursor->Text(kHeaderColShortcode);
    cursor.reset();
    std::unique_ptr<CEmail> found = error->FindByShortcode(shortCode.c_str());
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->GetName(), "e1");
}

TEST_F(EmailStoreTest, TheMaximumMarksTheOldestActiveRowDeletedBeforeAnAdd)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    CConfig config;
    ASSERT_EQ(config.LoadText("[smtpsender]\nerrorstoremax=3\n"), 0);
    // The last argument is put in front of the setting's name: "error" and "storemax" make the key
    // errorstoremax that was loaded above.
    EXPECT_EQ(error->Configure(config, nullptr, "smtpsender", "error"), 1);
    for (const char* id : {"a", "b", "c", "d"}) {
        ASSERT_EQ(error->Add(StoreTestEmail(id).get()), kStorageOk);
        // Moves the test clock on between the adds, so the rows get different times and "a" is
        // clearly the oldest.
        HeaderTestNow() += 10;
    }
    // The first three adds fill the maximum of 3. The fourth finds it reached and turns a from 2
    // to 1, which leaves b, c and d as the three active rows.
    EXPECT_EQ(Rows(), "a=1@1 b=2@1 c=2@1 d=2@1 ");
}

TEST_F(EmailStoreTest, DeletedMessagesKeepTheirFilesUntilARetentionPass)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    auto doomed = StoreTestEmail("doomed");
    ASSERT_EQ(error->Add(doomed.get()), kStorageOk);
    // With a mirror, Delete only sets the row's flags to 0; file and row stay together until a
    // purge takes both.
    EXPECT_EQ(error->Delete(doomed.get()), 0);
    EXPECT_TRUE(HasFile("error", "Error Store_doomed.twml"));
    EXPECT_EQ(Rows(), "doomed=0@1 ");
    // The next add purges up to four such messages, file and row together.
    ASSERT_EQ(error->Add(StoreTestEmail("next").get()), kStorageOk);
    EXPECT_FALSE(HasFile("error", "Error Store_doomed.twml"));
    EXPECT_EQ(Rows(), "next=2@1 ");
}

TEST_F(EmailStoreTest, ARowWhoseFileIsGoneGoesOnFirstAccess)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    ASSERT_EQ(error->Add(StoreTestEmail("lost").get()), kStorageOk);
    // Removes the file behind the store's back, so the row now names a message that cannot be
    // loaded.
    std::filesystem::remove(Folder("error") + "/Error Store_lost.twml");
    // The failed lookup returns null and also drops the stale row, so later listings no longer
    // show the message.
    EXPECT_FALSE(error->FindByName("lost"));
    EXPECT_EQ(Rows(), "");
}

TEST_F(EmailStoreTest, MovesTakeTheRowAlongOrDropIt)
{
    // The order of creation matters for the expected rows: error gets store number 1 and sent
    // number 2, while queue has no mirror and so no rows.
    auto error = MakeStore("error", true, "Error Store", "error");
    auto sent = MakeStore("sent", true, "Sent Store", "sent");
    auto queue = MakeStore("", false, "Queue Store", "queue");
    auto one = StoreTestEmail("one");
    auto two = StoreTestEmail("two");
    ASSERT_EQ(error->Add(one.get()), kStorageOk);
    ASSERT_EQ(error->Add(two.get()), kStorageOk);
    EXPECT_EQ(error->Move(one.get(), *sent, false), kStorageOk);
    EXPECT_EQ(error->Move(two.get(), *queue, false), kStorageOk);
    EXPECT_TRUE(HasFile("sent", "Sent Store_one.twml"));
    EXPECT_TRUE(HasFile("queue", "Queue Store_two.twml"));
    // The row of one kept its flags and only changed its store from 1 to 2. The row of two is
    // gone, because its new store keeps none.
    EXPECT_EQ(Rows(), "one=2@2 ");
    // Back from a store without mirror: a fresh row.
    EXPECT_EQ(queue->Move(two.get(), *sent, false), kStorageOk);
    EXPECT_EQ(Rows(), "one=2@2 two=2@2 ");
}

// A message taken from a store and moved to another is written out as it
// was before the move: a received one, one whose header was read first,
// and one the system made, whose text part lives in its envelope only.
TEST_F(EmailStoreTest, AMovedMessageIsWrittenOutAsBefore)
{
    // One way to make a message, and whether its header is read between loading and moving. The
    // maker is handed the store because a message made by the system is created against that
    // store's files.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CStoreEmail>(CEmailStore&)> make;
        bool readHeader;
    } cases[] = {
        {"received", [](CEmailStore&) { return StoreTestEmail("received"); }, false},
        {"received, its header read", [](CEmailStore&) { return StoreTestEmail("parsed"); }, true},
        {"made by the system",
         [](CEmailStore& in) {
             auto made = std::make_unique<CStoreEmail>();
             EXPECT_EQ(made->Create(&in.Files(), "local.test", 0), kEmailOk);
             made->SetSender("postmaster@local.test");
             made->envelope.AddRecipient("ann@remote.test");
             made->subjectField.Set("made here");
             made->AddPartOfKind(kMimeTextUTF8, kTransfer8bit, "The text of a made message.", nullptr,
                                 kMultipartMixed);
             return made;
         },
         false},
    };
    auto out = MakeStore("", false, "Out Store", "out");
    auto queue = MakeStore("", false, "Queue Store", "queue");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CStoreEmail> email = c.make(*out);
        ASSERT_EQ(out->Add(email.get()), kStorageOk);
        // Works on a second object loaded from the store, not on the one just added, since the
        // move of a loaded message is what is tested.
        std::unique_ptr<CEmail> loaded = out->FindByName(email->GetName());
        ASSERT_NE(loaded, nullptr);
        if (c.readHeader)
            loaded->subjectField.Get();
        // Collects the full output of a message by reading chunks until a null one. It must rewind
        // first, because it runs twice on the same object, before and after the move.
        auto written = [](CEmail& message) {
            message.ResetRead();
            std::string text;
            while (std::unique_ptr<CStr> chunk = message.ReadChunk())
                text.append(chunk->data, static_cast<size_t>(chunk->length));
            return text;
        };
        const std::string before = written(*loaded);
        ASSERT_EQ(out->Move(loaded.get(), *queue, false), kStorageOk);
        EXPECT_EQ(written(*loaded), before);
        // Guards against two equal but empty or truncated outputs: the text must also contain the
        // body, which is "body" for both received cases and the added text part for the made one.
        EXPECT_NE(before.find(c.readHeader || std::string(c.what) == "received" ? "body" : "The text of a made"),
                  std::string::npos)
            << before;
    }
}

TEST_F(EmailStoreTest, ListingsAreWrappedWithTheirTotalAndReadyState)
{
    // A delay of 1 ms lets the mirror thread run during this test, which then waits for it to
    // become idle before it expects ready="true".
    auto error = MakeStore("error", true, "Error Store", "error", 1);
    ASSERT_EQ(error->Add(StoreTestEmail("l1").get()), kStorageOk);
    ASSERT_EQ(error->Add(StoreTestEmail("l2").get()), kStorageOk);
    ASSERT_TRUE(WaitUntil([&] { return error->GetMirrorState() == kMirrorIdle; }));
    CStr out;
    // Starts at a value other than 0, so the check below proves that StatusXML wrote the result.
    int32_t result = 7;
    EmailStoreListing listing;
    listing.flags = 0x10 | kHeaderLive;
    listing.out = &out;
    listing.result = &result;
    listing.first = 0;
    // A span of 0 does not mean an empty listing: the output below still contains message
    // elements.
    listing.span = 0;
    ASSERT_EQ(error->StatusXML(listing), kEmailStoreOk);
    EXPECT_EQ(result, 0);
    const std::string text = out.data;
    // The opening tag and the start of the first message are 35 characters long; the two closing
    // tags checked next are 14.
    EXPECT_EQ(text.substr(0, 35), "<store total=\"2\" ready=\"true\"><eml ");
    EXPECT_EQ(text.substr(text.size() - 14), "</eml></store>");
    // Asking again with the store's current change time gets the "nothing new" code, which spares
    // a polling caller an unchanged listing.
    listing.changedSince = error->Files().GetChangeTime();
    EXPECT_EQ(error->StatusXML(listing), kEmailStoreNothingNew);
}

TEST_F(EmailStoreTest, TheFirstPassOfANewDatabaseMirrorsEveryMessageOfTheFolder)
{
    {
        // Fills the folder through a store without mirror, so the files exist but no rows do. The
        // display name must equal that of the later store, since it is part of the file names. The
        // block closes this store before the other opens the folder.
        auto early = MakeStore("", false, "Error Store", "error");
        for (const char* id : {"f1", "f2", "f3"})
            ASSERT_EQ(early->Add(StoreTestEmail(id).get()), kStorageOk);
    }
    // Sets the test clock a minute ahead of real time, so the files just written lie in its past.
    HeaderTestNow() = time(nullptr) + 60;
    auto error = MakeStore("error", true, "Error Store", "error", 1);
    ASSERT_TRUE(WaitUntil([&] { return error->GetMirrorState() == kMirrorIdle; }));
    EXPECT_EQ(Rows(), "f1=2@1 f2=2@1 f3=2@1 ");
    EXPECT_EQ(error->Files().GetCount(), 3);
}

TEST_F(EmailStoreTest, FiltersNeverClearTheStoreAndPatternsRemoveOnlyWhatMatches)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    for (const char* id : {"keep1", "keep2", "drop1"})
        ASSERT_EQ(error->Add(StoreTestEmail(id).get()), kStorageOk);
    // Each message has the subject "stored", so nothing matches. The 0 returned is not a number of
    // messages: calls that do match rows return it too.
    EXPECT_EQ(error->UpdateMessages("subject=nothing", kHeaderFilterSubject, -1, nullptr, nullptr), 0);
    EXPECT_EQ(Rows(), "drop1=2@1 keep1=2@1 keep2=2@1 ");
    error->RemoveMatching("none*");
    EXPECT_EQ(Rows(), "drop1=2@1 keep1=2@1 keep2=2@1 ");
    // Unlike Delete on a mirrored store, this takes row and file away at once.
    error->RemoveMatching("drop*");
    EXPECT_EQ(Rows(), "keep1=2@1 keep2=2@1 ");
    EXPECT_FALSE(HasFile("error", "Error Store_drop1.twml"));

    CStr exported;
    EXPECT_EQ(error->Export("keep1", exported, -1), kEmailStoreOk);
    EXPECT_EQ(std::string(exported.data, 5), "TWKML");
    // The last argument limits the size of the export: 10 is too small for this message, while -1
    // sets no limit.
    EXPECT_EQ(error->Export("keep1", exported, 10), kEmailStoreTooLarge);
    EXPECT_EQ(error->Export("missing", exported, -1), kEmailStoreNoMessage);
}

TEST_F(EmailStoreTest, MessagesHandedToAnotherStoreByFilterTakeTheirFiles)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    auto sent = MakeStore("sent", true, "Sent Store", "sent");
    auto spam = StoreTestEmail("spam1");
    auto clean = StoreTestEmail("clean1");
    clean->SetMeta("action", "ok");
    ASSERT_EQ(error->Add(spam.get()), kStorageOk);
    ASSERT_EQ(error->Add(clean.get()), kStorageOk);
    EXPECT_EQ(error->UpdateMessages("action=spam", kHeaderFilterAction, -1, nullptr, sent.get()), 0);
    // The handover changes spam1 from 2@1 to 1@2: it arrives in the sent store marked deleted, not
    // active. The row of clean1 does not match and stays as it was.
    EXPECT_EQ(Rows(), "clean1=2@1 spam1=1@2 ");
    EXPECT_TRUE(HasFile("sent", "Sent Store_spam1.twml"));
    EXPECT_FALSE(HasFile("error", "Error Store_spam1.twml"));
    // Without a target the rows are only marked.
    EXPECT_EQ(error->UpdateMessages("action=ok", kHeaderFilterAction, -1, nullptr, nullptr), 0);
    EXPECT_EQ(Rows(), "clean1=1@1 spam1=1@2 ");

    // After the database was released (the vacuum command) everything goes on.
    error->ReleaseDatabases();
    int64_t count = 0;
    EXPECT_EQ(error->CountHeaders(kHeaderDeleted, nullptr, 0, &count), kEmailStoreOk);
    // Two rows have flags 1, but spam1 now belongs to store 2, so only clean1 counts: a count
    // covers the store's own rows.
    EXPECT_EQ(count, 1);
}

TEST_F(EmailStoreTest, LookupsThroughTheRowsFindTheMessages)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    ASSERT_EQ(error->Add(StoreTestEmail("k1").get()), kStorageOk);
    ASSERT_EQ(error->Add(StoreTestEmail("k2").get()), kStorageOk);

    CStr storeName, name;
    // The name is accepted with a "1@#" prefix as well as bare. The answer names the store by its
    // header name "error", not by the display name "Error Store".
    EXPECT_EQ(error->FindStoreOf("1@#k2", storeName, name), kEmailStoreOk);
    EXPECT_STREQ(storeName.data, "error");
    EXPECT_STREQ(name.data, "k2");
    EXPECT_EQ(error->FindStoreOf("k1", storeName, name), kEmailStoreOk);
    EXPECT_STREQ(name.data, "k1");

    CStr address;
    std::unique_ptr<CEmail> found = error->FindForRecipient("2", *HeaderTestList({"*@y.org"}), address);
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->GetName(), "k2");
    // The address handed back is the recipient that matched, in lower case, and not the pattern
    // "*@y.org".
    EXPECT_STREQ(address.data, "r@y.org");
    EXPECT_FALSE(error->FindForRecipient("2", *HeaderTestList({"other@y.org"}), address));

    auto ids = HeaderTestList({"1", "2"});
    EXPECT_EQ(error->FilterByRecipients(*ids, *HeaderTestList({"r@y.org"})), kEmailStoreOk);
    EXPECT_EQ(ids->count, 2);

    std::unique_ptr<CEmailHeaderQuery> cursor;
    // A missing list has its own code and is not taken as an empty one.
    EXPECT_EQ(error->QueryHeadersByIds(nullptr, &cursor), kEmailStoreNoList);
    EXPECT_EQ(error->QueryHeadersByIds(HeaderTestList({"k1"}).get(), &cursor), kEmailStoreOk);
    EXPECT_TRUE(cursor);
    cursor.reset();
    // Descending order gives k2, k1; starting at position 1 with a span of 1 skips k2 and yields
    // k1 alone.
    EXPECT_EQ(error->SearchHeaders(kHeaderLive, &cursor, nullptr, 1, 1, nullptr, 0, "-uid"), kEmailStoreOk);
    ASSERT_TRUE(cursor);
    EXPECT_STREQ(cursor->Text(kHeaderColName), "k1");
    EXPECT_EQ(cursor->Next(), kHeaderNoRow);
    cursor.reset();

    // Marked deleted without a target, restored by name list.
    error->MoveMessages(*HeaderTestList({"k1", "k2"}), nullptr);
    EXPECT_EQ(Rows(), "k1=1@1 k2=1@1 ");
    error->RestoreList(*HeaderTestList({"k2"}));
    EXPECT_EQ(Rows(), "k1=1@1 k2=2@1 ");
}

TEST_F(EmailStoreTest, TotalsAreLoggedOnlyAtLevelFiveWithTypeBitEight)
{
    auto error = MakeStore("error", true, "Error Store", "error");
    for (const char* id : {"t1", "t2", "t3"})
        ASSERT_EQ(error->Add(StoreTestEmail(id).get()), kStorageOk);
    // Together with the untouched t1 this leaves one message in each state, so the three numbers
    // in the logged line are 1, 1 and 1.
    error->MarkDeletedByName("t2");
    error->MarkPurgeByName("t3");
    for (const int level : {4, 5}) {
        const std::string path = folder.Path("totals" + std::to_string(level));
        {
            // The log lives in a block of its own, so it is closed before its file is read. It
            // adds ".log" to the path it is given.
            CLog log(path.c_str(), 1, 0, 0);
            log.SetLevel(level);
            log.SetTypeMask(8);
            error->LogTotals(log);
        }
        std::ifstream file(path + ".log");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // One check covers both levels: the line must be there at 5 and must be absent at 4.
        EXPECT_EQ(text.find("Store Total: 3 (1 active, 1 deleted, 1 to purge)") != std::string::npos, level == 5)
            << text;
    }
}

TEST_F(EmailStoreTest, TheStoresThreadAndTheMainLoopWorkTogether)
{
    // Ages that purge at once, so the thread's retention passes remove what
    // the main loop deletes while it goes on adding, moving and listing.
    HeaderTestNow() = time(nullptr) + 60;
    auto error = MakeStore("error", true, "Error Store", "error", 1);
    auto sent = MakeStore("sent", true, "Sent Store", "sent", 1);
    CConfig config;
    ASSERT_EQ(config.LoadText("[s]\nstorepurgeage=0\n"), 0);
    error->Configure(config, nullptr, "s", nullptr);
    // The remainder of i by 3 decides each message's fate: 0 is moved, 1 is deleted and 2 stays.
    // Thirty messages make ten of each kind.
    for (int i = 0; i < 30; ++i) {
        const std::string id = "c" + std::to_string(i);
        auto email = StoreTestEmail(id.c_str());
        ASSERT_EQ(error->Add(email.get()), kStorageOk);
        if (i % 3 == 0) {
            EXPECT_EQ(error->Move(email.get(), *sent, false), kStorageOk);
        } else if (i % 3 == 1) {
            error->MarkDeleted(email.get());
            error->PurgeDeleted();
        }
        CStr out;
        EmailStoreListing listing;
        listing.flags = kHeaderLiveOrDeleted;
        listing.out = &out;
        EXPECT_EQ(error->StatusXML(listing), kEmailStoreOk);
    }
    ASSERT_TRUE(WaitUntil([&] { return error->GetMirrorState() == kMirrorIdle; }));
    // Every message deleted by the main loop goes with its file; the moved
    // ones live on in the Sent store and the rest stay.
    ASSERT_TRUE(WaitUntil([&] {
        // Starts at -1, so a count that fails to deliver a value cannot end the wait. The flags
        // argument of -1 counts rows in any state, so 10 is reached only once the deleted rows are
        // really gone.
        int64_t count = -1;
        error->CountHeaders(-1, nullptr, 0, &count);
        return count == 10;
    }));
    int64_t moved = 0;
    EXPECT_EQ(sent->CountHeaders(kHeaderLive, nullptr, 0, &moved), kEmailStoreOk);
    EXPECT_EQ(moved, 10);
    EXPECT_FALSE(HasFile("error", "Error Store_c1.twml"));
    EXPECT_TRUE(HasFile("error", "Error Store_c2.twml"));
    EXPECT_TRUE(HasFile("sent", "Sent Store_c0.twml"));
}

}  // namespace
