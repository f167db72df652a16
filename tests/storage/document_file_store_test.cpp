// The document file store over a real folder: file naming, storing,
// loading, walking, moving, trash handling, the factory's file types, and
// stores that survive a writer killed at any moment.
#include "storage/document_file_store.h"

#include "foundation/files/plain_text_document.h"
#include "message/store_email.h"
#include "storage/message_file_name.h"
#include "storage/release_batch.h"
#include "storage/storage_result.h"
#include "storage/stored_document_factory.h"

#include "tests/support/message/email_samples.h"
#include "tests/support/storage/crash_child.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kRaw = "Message-ID: <m@x.org>\r\nFrom: a@x.org\r\nSubject: stored\r\n\r\nbody\r\n";

// Builds an unsaved message with one recipient, so that tests can see whether the envelope
// survives being stored. The id decides the file name, and raw can be replaced where a test needs
// another size.
std::unique_ptr<CStoreEmail> NewEmail(const char* id, const std::string& raw = kRaw)
{
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, raw);
    email->SetUID(id);
    email->SetContentWrite(1);
    email->envelope.AddRecipient("r@y.org");
    return email;
}

// Lists every name in the folder, dot files and subfolders too, which lets tests see leftover
// temporary files. Through the error code a folder that does not exist gives an empty set instead
// of an exception.
std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Null when the document is missing or is not an e-mail, so one check covers both. The pointer
// belongs to the document and ends with it.
CStoreEmail* AsEmail(const std::unique_ptr<CStoredDocument>& document)
{
    return dynamic_cast<CStoreEmail*>(document.get());
}

// The members depend on their order: the path comes from temp, and the store from the path. The
// "queue" folder itself does not exist yet when a test begins.
class DocumentFileStoreTest : public ::testing::Test {
protected:
    TempFolder temp;
    std::string folder = temp.Path("queue");
    CDocumentFileStore store{"Queue Store", folder.c_str(), true};
};

TEST_F(DocumentFileStoreTest, MissingFolderIsCreatedOnFirstUse)
{
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(store.Scan(), kStorageOk);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(store.GetCount(), 0);

    // A store without a name and folder and one whose folder cannot be made fail with different
    // codes. Just the last part of the path is created: "no/parent" is missing, so the second
    // store cannot be used.
    CDocumentFileStore unset;
    EXPECT_EQ(unset.Scan(), kFileStoreNotSetUp);
    CDocumentFileStore orphan("P", temp.Path("no/parent/here").c_str(), true);
    EXPECT_EQ(orphan.Scan(), kFileStoreFolderFailed);
    EXPECT_EQ(orphan.Store(NewEmail("x").get()), kFileStoreFolderFailed);
}

struct NameCase {
    const char* id;
    const char* name;
};

// Characters outside letters and digits are replaced in the part of the name that comes from the
// id, so an id cannot lead out of the folder. "../../etc/passwd" starts with six such characters,
// which become six underscores after the one that follows the prefix.
TEST_F(DocumentFileStoreTest, IdsBecomeSafeFileNames)
{
    const NameCase cases[] = {
        {"plain123", "Queue Store_plain123.twml"},
        {"a@b-c.d e", "Queue Store_a_b_c_d_e.twml"},
        {"../../etc/passwd", "Queue Store_______etc_passwd.twml"},
        {"..", "Queue Store___.twml"},
        {"x\\y/z\r\n\t", "Queue Store_x_y_z___.twml"},
        {"caf\xE9\x01", "Queue Store_caf_0.twml"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store.GetPath(c.id, false), folder + "/" + c.name);
        ASSERT_EQ(store.Store(NewEmail(c.id).get()), kStorageOk);
        EXPECT_TRUE(fs::exists(folder + "/" + c.name));
    }
    EXPECT_EQ(FilesIn(folder).size(), std::size(cases));
    // With true as the second argument the dot stays in the name. That is the other spelling under
    // which a message may lie in the folder.
    EXPECT_EQ(store.GetPath("a.b", true), folder + "/Queue Store_a.b.twml");
    // A very long id still names one file, different from its neighbours.
    const std::string longId(400, 'k');
    const std::string longName = MessageFileName("Queue Store", longId, false);
    EXPECT_LT(longName.size(), 255u);
    // The two ids differ in the last of about 400 characters, so cutting a long id short would
    // give both the same file.
    EXPECT_NE(longName, MessageFileName("Queue Store", longId + "k", false));
    ASSERT_EQ(store.Store(NewEmail(longId.c_str()).get()), kStorageOk);
    auto loaded = store.Load(longId.c_str());
    ASSERT_TRUE(loaded);
    // The full id comes back from inside the file; the shortened name could not supply it.
    EXPECT_EQ(std::string(loaded->GetId()), longId);
}

TEST_F(DocumentFileStoreTest, StoreLoadAndRemove)
{
    auto email = NewEmail("msg-1");
    ASSERT_EQ(store.Store(email.get()), kStorageOk);
    // A successful Store clears the mark for unsaved changes. A later move relies on it to choose
    // between renaming the file and writing it again.
    EXPECT_EQ(email->modified, 0);
    EXPECT_EQ(store.GetCount(), 1);
    // The total counts the message's own bytes, without the header and envelope that the file
    // holds as well.
    EXPECT_EQ(store.GetTotal(), static_cast<int64_t>(kRaw.size()));
    // Written again: still one document.
    email->SetMeta("k", "v");
    ASSERT_EQ(store.Store(email.get()), kStorageOk);
    EXPECT_EQ(store.GetCount(), 1);
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"Queue Store_msg_1.twml"});

    auto loaded = store.Load("msg-1");
    ASSERT_TRUE(AsEmail(loaded));
    EXPECT_STREQ(AsEmail(loaded)->metaValues.Get("k"), "v");
    EXPECT_STREQ(AsEmail(loaded)->subjectField.Get(), "stored");
    EXPECT_GT(loaded->time, 0);
    EXPECT_EQ(std::string(loaded->GetPath()), folder + "/Queue Store_msg_1.twml");
    EXPECT_EQ(store.Load("absent"), nullptr);

    EXPECT_EQ(store.Remove(loaded.get()), kStorageOk);
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_TRUE(FilesIn(folder).empty());
    // A file that is gone is not uncounted twice.
    EXPECT_EQ(store.Remove(loaded.get()), kStorageOk);
    EXPECT_EQ(store.GetCount(), 0);
}

TEST_F(DocumentFileStoreTest, FullStoreRefusesAndWritesNothing)
{
    store.maxCount = 2;
    ASSERT_EQ(store.Store(NewEmail("a").get()), kStorageOk);
    ASSERT_EQ(store.Store(NewEmail("b").get()), kStorageOk);
    EXPECT_EQ(store.Store(NewEmail("c").get()), kFileStoreFull);
    EXPECT_EQ(FilesIn(folder).size(), 2u);
    // A negative limit means no limit.
    store.maxCount = -1;
    EXPECT_EQ(store.Store(NewEmail("c").get()), kStorageOk);
}

TEST_F(DocumentFileStoreTest, CreateFileOpensAnOldFileForUpdate)
{
    ASSERT_EQ(store.Store(NewEmail("old").get()), kStorageOk);
    const std::string before = TempFolder::ReadPath(store.GetPath("old", false));
    std::unique_ptr<CFileStream> stream = store.CreateFile("EMAIL   ", "old");
    ASSERT_TRUE(stream);
    stream->Close();
    const std::string after = TempFolder::ReadPath(store.GetPath("old", false));
    EXPECT_EQ(after.size(), before.size());
    // The header is 26 bytes: 8 for the mark, 8 for the type padded with spaces, and 10 for the
    // length. CreateFile writes the length as ten 'L's until the message is complete, and leaves
    // the bytes behind the header alone.
    EXPECT_EQ(after.substr(0, 26), "TWKML100EMAIL   LLLLLLLLLL");
    EXPECT_EQ(after.substr(26), before.substr(26));

    // A new message made in the store starts there and is completed by Store.
    CStoreEmail created;
    // Create makes the file in the store at once, and the message picks its own name, which is
    // then used to load it.
    ASSERT_EQ(created.Create(&store, "x.org", 1212492153), kEmailOk);
    created.subjectField.Set("made here");
    ASSERT_EQ(store.Store(&created), kStorageOk);
    auto loaded = store.Load(created.GetName());
    ASSERT_TRUE(AsEmail(loaded));
    EXPECT_STREQ(AsEmail(loaded)->subjectField.Get(), "made here");
}

TEST_F(DocumentFileStoreTest, WalkReadsKnownTypesRepairsNamesAndHandlesBadFiles)
{
    const std::string trash = temp.Path("trash");
    store.SetTrashFolder(trash.c_str());
    // Creates the folder first. The files below are written past the store, so Invalidate must
    // follow before the walk to make it read the folder afresh.
    ASSERT_EQ(store.Scan(), kStorageOk);
    temp.Write("queue/Queue Store_good.twml", WrittenFile(*NewEmail("good")));
    temp.Write("queue/Queue Store_dot.ted.twml", WrittenFile(*NewEmail("dot.ted")));
    temp.Write("queue/Queue Store_upper.TWML", WrittenFile(*NewEmail("upper")));
    temp.Write("queue/note.txt", "plain text");
    temp.Write("queue/plain.eml", "From: p@x.org\r\nTo: q@y.org\r\n\r\nhi\r\n");
    temp.Write("queue/other.dat", "left alone");
    temp.Write("queue/Queue Store_bad.twml", "TWKML100TEXTFILE         0");
    temp.Write("queue/Queue Store_short.twml", "TWKML100");
    temp.Write("queue/.Queue Store_half.twml.tmp", "TWKML100EMAIL   LLLL");
    store.Invalidate();

    std::set<std::string> ids;
    int texts = 0;
    for (auto document = store.GetFirst(1); document; document = store.GetNext(1)) {
        if (dynamic_cast<CPlainTextDocument*>(document.get())) {
            ++texts;
            EXPECT_EQ(std::string(static_cast<CPlainTextDocument*>(document.get())->text->data), "plain text");
        } else if (CStoreEmail* email = AsEmail(document)) {
            ids.insert(TextOr(email->GetId()));
        }
    }
    EXPECT_EQ(texts, 1);
    // These are the three ".twml" messages and "plain.eml", which brings no id of its own and
    // still counts as an e-mail. The upper-case ".TWML" is read as well.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_TRUE(ids.count("good") && ids.count("dot.ted") && ids.count("upper"));
    const std::set<std::string> left = FilesIn(folder);
    // The walk renames the dotted file to the spelling that GetPath gives, so later loads find it
    // directly.
    EXPECT_TRUE(left.count("Queue Store_dot_ted.twml"));
    EXPECT_FALSE(left.count("Queue Store_dot.ted.twml"));
    EXPECT_TRUE(left.count("other.dat"));
    EXPECT_FALSE(left.count("Queue Store_bad.twml"));
    // One file has an unknown type and the other ends within its header. The half-written ".tmp"
    // is not among them: walks pass it over, since another writer may still be at work on it.
    EXPECT_EQ(FilesIn(trash), (std::set<std::string>{"Queue Store_bad.twml", "Queue Store_short.twml"}));

    // Without a trash folder a bad file is deleted.
    store.SetTrashFolder(nullptr);
    temp.Write("queue/Queue Store_bad2.twml", "not a message file at all");
    // The body is empty because the walk itself removes the bad file on its way.
    for (auto document = store.GetFirst(0); document; document = store.GetNext(0)) {
    }
    EXPECT_FALSE(fs::exists(folder + "/Queue Store_bad2.twml"));
}

// A file taken by the name a watch told is read as a walk reads it, beside
// a walk under way; a name whose file is gone by then is passed over
// quietly, with nothing moved to the trash.
TEST_F(DocumentFileStoreTest, ANamedFileIsReadAsAWalkReadsIt)
{
    const std::string trash = temp.Path("trash");
    store.SetTrashFolder(trash.c_str());
    ASSERT_EQ(store.Scan(), kStorageOk);
    temp.Write("queue/Queue Store_good.twml", WrittenFile(*NewEmail("good")));
    temp.Write("queue/Queue Store_dot.ted.twml", WrittenFile(*NewEmail("dot.ted")));
    temp.Write("queue/Queue Store_other.twml", WrittenFile(*NewEmail("other")));
    temp.Write("queue/note.txt", "plain text");
    temp.Write("queue/Queue Store_bad.twml", "TWKML100TEXTFILE         0");
    temp.Write("queue/.Queue Store_half.twml.tmp", WrittenFile(*NewEmail("half")));
    temp.Write("outside.twml", WrittenFile(*NewEmail("outside")));
    // Starts a walk before the named reads, to show that GetNamed does not move its position.
    auto walked = store.GetFirst(1);
    ASSERT_TRUE(walked);

    // The half-written file and "outside.twml" both hold complete messages, so it is their names
    // that must rule them out: one is a temporary dot file, the other leads out of the folder.
    struct Case {
        const char* name;
        const char* id;  // the e-mail read; null: nothing
    } cases[] = {
        {"Queue Store_good.twml", "good"},
        {"Queue Store_dot.ted.twml", "dot.ted"},
        {"Queue Store_gone.twml", nullptr},
        {"Queue Store_bad.twml", nullptr},
        {".Queue Store_half.twml.tmp", nullptr},
        {"../outside.twml", nullptr},
        {"..", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto named = store.GetNamed(c.name, 1);
        EXPECT_EQ(AsEmail(named) ? TextOr(AsEmail(named)->GetId()) : std::string("<none>"),
                  c.id ? c.id : "<none>")
            << c.name;
    }
    auto text = store.GetNamed("note.txt", 1);
    EXPECT_TRUE(dynamic_cast<CPlainTextDocument*>(text.get()));
    // The dotted name was repaired as a walk repairs it, and the bad file
    // handed to the trash; the name of a file gone left nothing behind.
    EXPECT_TRUE(fs::exists(folder + "/Queue Store_dot_ted.twml"));
    EXPECT_EQ(FilesIn(trash), (std::set<std::string>{"Queue Store_bad.twml"}));

    // The walk under way goes on undisturbed (the repaired file may show
    // under either name, or neither: it was renamed while the walk ran).
    std::multiset<std::string> ids;
    for (; walked; walked = store.GetNext(1))
        if (CStoreEmail* email = AsEmail(walked))
            ids.insert(TextOr(email->GetId()));
    // Removes the id however many times it occurs, none included, because the walk may or may not
    // meet the renamed file.
    ids.erase("dot.ted");
    EXPECT_EQ(ids, (std::multiset<std::string>{"good", "other"}));
}

TEST_F(DocumentFileStoreTest, AWalkWithoutLoadingStillReadsTheEnvelope)
{
    auto email = NewEmail("walked");
    email->SetMeta("kept", "yes");
    ASSERT_EQ(store.Store(email.get()), kStorageOk);
    // With 0 the walk does not load the message, but the envelope and the meta values must be
    // there. Otherwise storing the document again would write them out empty.
    auto walked = store.GetFirst(0);
    ASSERT_TRUE(AsEmail(walked));
    EXPECT_STREQ(AsEmail(walked)->metaValues.Get("kept"), "yes");
    EXPECT_EQ(AsEmail(walked)->envelope.GetRecipientCount(), 1);
    // Written back after a change, it keeps what it had.
    AsEmail(walked)->SetMeta("added", "1");
    ASSERT_EQ(store.Store(walked.get()), kStorageOk);
    auto loaded = store.Load("walked");
    ASSERT_TRUE(AsEmail(loaded));
    EXPECT_STREQ(AsEmail(loaded)->metaValues.Get("kept"), "yes");
    EXPECT_STREQ(AsEmail(loaded)->metaValues.Get("added"), "1");
    EXPECT_EQ(AsEmail(loaded)->envelope.GetRecipientCount(), 1);
}

TEST_F(DocumentFileStoreTest, LoadFindsTheDottedName)
{
    ASSERT_EQ(store.Scan(), kStorageOk);
    // Puts the file under the dotted name, where the usual name would be "Queue Store_a_b.twml".
    // Load has to try this spelling too and does not depend on a walk having repaired it.
    temp.Write("queue/Queue Store_a.b.twml", WrittenFile(*NewEmail("a.b")));
    auto loaded = store.Load("a.b");
    ASSERT_TRUE(AsEmail(loaded));
    EXPECT_STREQ(loaded->GetId(), "a.b");
}

TEST_F(DocumentFileStoreTest, DeleteTrashAndPurge)
{
    for (const char* id : {"one", "two", "three"})
        ASSERT_EQ(store.Store(NewEmail(id).get()), kStorageOk);
    // Delete keeps the file and gives it the prefix "Deleted_". The count falls by one, but a new
    // scan counts whatever lies in the folder and so comes back to 3.
    EXPECT_EQ(store.Delete("one"), kStorageOk);
    EXPECT_TRUE(fs::exists(folder + "/Deleted_one.twml"));
    EXPECT_EQ(store.GetCount(), 2);
    store.Invalidate();
    // After Invalidate the count reads 0 until something scans the folder again; asking for the
    // count does not start a scan.
    EXPECT_EQ(store.GetCount(), 0);
    store.Scan();
    EXPECT_EQ(store.GetCount(), 3);  // the deleted file counts like any other

    const std::string trash = temp.Path("trash");
    store.SetTrashFolder(trash.c_str());
    EXPECT_EQ(store.TrashById("two"), kStorageOk);
    EXPECT_TRUE(fs::exists(trash + "/Queue Store_two.twml"));
    EXPECT_EQ(store.GetCount(), 2);
    // Trashing a file that is gone is an error, while removing one by id is not. Neither may
    // change the count.
    EXPECT_EQ(store.TrashById("two"), kFileStoreWriteFailed);
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_EQ(store.RemoveById("nothing"), kStorageOk);
    EXPECT_EQ(store.GetCount(), 2);

    EXPECT_EQ(store.Purge(1), 0);  // nothing is older than 1970
    // A negative value takes everything, here "Deleted_one.twml" and the message "three".
    EXPECT_EQ(store.Purge(-1), 2);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(store.GetCount(), 0);
}

TEST_F(DocumentFileStoreTest, SkipCountsTheStepThatMeetsTheEnd)
{
    for (const char* id : {"a", "b", "c"})
        ASSERT_EQ(store.Store(NewEmail(id).get()), kStorageOk);
    EXPECT_EQ(store.Skip(0), 0);
    EXPECT_EQ(store.Skip(-2), 0);
    ASSERT_TRUE(store.GetFirst(0));
    // The walk stands on the first of three. One step goes to the second, GetNext then returns the
    // third, and the call after that meets the end.
    EXPECT_EQ(store.Skip(1), 1);
    ASSERT_TRUE(store.GetNext(0));
    EXPECT_FALSE(store.GetNext(0));
    ASSERT_TRUE(store.GetFirst(0));
    // A negative count skips to the end. From the first entry that is two more documents and the
    // step that finds nothing, so 3.
    EXPECT_EQ(store.Skip(-1), 3);
    EXPECT_EQ(store.SkipOlderThan(-1), 3);
    // Nothing is older than 1970: the walk stays at its first entry.
    EXPECT_EQ(store.SkipOlderThan(1), 0);
    int remaining = 0;
    // SkipOlderThan starts the walk anew, which is why it works after the walk has ended. It stops
    // before the first entry, so GetNext delivers all three here, where after GetFirst it would
    // deliver two.
    for (auto document = store.GetNext(0); document; document = store.GetNext(0))
        ++remaining;
    EXPECT_EQ(remaining, 3);
}

TEST_F(DocumentFileStoreTest, TakeFirstOnAnEmptyStore)
{
    EXPECT_EQ(store.TakeFirst(), nullptr);
    EXPECT_EQ(store.GetCount(), 0);
    ASSERT_EQ(store.Store(NewEmail("t").get()), kStorageOk);
    auto taken = store.TakeFirst();
    ASSERT_TRUE(AsEmail(taken));
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_TRUE(FilesIn(folder).empty());
    // The document stays readable although its file has been removed from the folder.
    EXPECT_STREQ(AsEmail(taken)->subjectField.Get(), "stored");
}

TEST_F(DocumentFileStoreTest, MoveBetweenStores)
{
    CDocumentFileStore target("Out Store", temp.Path("out").c_str(), true);
    ASSERT_EQ(store.Store(NewEmail("unchanged").get()), kStorageOk);
    ASSERT_EQ(store.Store(NewEmail("changed").get()), kStorageOk);

    auto unchanged = store.Load("unchanged");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(store.Move(unchanged.get(), &target), kStorageOk);
    auto changed = store.Load("changed");
    ASSERT_TRUE(AsEmail(changed));
    // The change matters here: an unchanged message can be moved by renaming its file, but a
    // changed one must be written anew in the target or the new value would be lost.
    AsEmail(changed)->SetMeta("moved", "yes");
    EXPECT_EQ(store.Move(changed.get(), &target), kStorageOk);

    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(target.GetCount(), 2);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(FilesIn(temp.Path("out")),
              (std::set<std::string>{"Out Store_changed.twml", "Out Store_unchanged.twml"}));
    // Both documents read from their new files.
    EXPECT_STREQ(AsEmail(unchanged)->subjectField.Get(), "stored");
    EXPECT_EQ(Serialised(*AsEmail(changed)), kRaw);
    auto reloaded = target.Load("changed");
    ASSERT_TRUE(AsEmail(reloaded));
    EXPECT_STREQ(AsEmail(reloaded)->metaValues.Get("moved"), "yes");

    target.maxCount = 2;
    ASSERT_EQ(store.Store(NewEmail("third").get()), kStorageOk);
    auto third = store.Load("third");
    // The limit of the target applies to moves as well. The refusal has to come before the source
    // is touched, so the message stays where it was.
    EXPECT_EQ(store.Move(third.get(), &target), kFileStoreFull);
    EXPECT_EQ(store.Move(nullptr, &target), kFileStoreNoDocument);
    EXPECT_TRUE(fs::exists(store.GetPath("third", false)));
}

TEST_F(DocumentFileStoreTest, AMoveCanLeaveItsFolderSyncsToTheCaller)
{
    CDocumentFileStore target("In Store", temp.Path("in").c_str(), true);
    ASSERT_EQ(store.Store(NewEmail("renamed").get()), kStorageOk);
    ASSERT_EQ(store.Store(NewEmail("rewritten").get()), kStorageOk);
    // Receives the folders whose entries have changed but are not yet synced. Until the caller
    // syncs them, a crash of the machine may undo the rename or the removal.
    std::vector<std::string> syncs;
    auto renamed = store.Load("renamed");
    ASSERT_EQ(store.MoveLeavingSyncs(renamed.get(), &target, syncs), kStorageOk);
    // A rename: both folders are the caller's to sync.
    EXPECT_EQ(syncs, (std::vector<std::string>{StoreFolderPath(folder.c_str()), StoreFolderPath(temp.Path("in").c_str())}));
    EXPECT_STREQ(AsEmail(renamed)->subjectField.Get(), "stored");

    syncs.clear();
    auto rewritten = store.Load("rewritten");
    // Marks the message as changed, which turns the move from a rename into a new file and a
    // removal.
    AsEmail(rewritten)->SetMeta("changed", "1");
    ASSERT_EQ(store.MoveLeavingSyncs(rewritten.get(), &target, syncs), kStorageOk);
    // Written whole (and synced) in the target; the source folder's removal is left.
    EXPECT_EQ(syncs, (std::vector<std::string>{StoreFolderPath(folder.c_str())}));
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(target.GetCount(), 2);
}

TEST_F(DocumentFileStoreTest, ABatchOfMovesKeepsEachSourceUntilTheFoldersAreSynced)
{
    const std::string in = temp.Path("in");
    CDocumentFileStore target("In Store", in.c_str(), true);
    CReleaseBatch batch;
    for (const char* id : {"w1", "w2", "r1"})
        ASSERT_EQ(store.Store(NewEmail(id).get()), kStorageOk);
    // Keeps the moved documents alive, to check later that they can be read before the flush as
    // well as after their files have got their final names.
    std::vector<std::unique_ptr<CStoredDocument>> moved;
    for (const char* id : {"w1", "w2"}) {
        moved.push_back(store.Load(id));
        AsEmail(moved.back())->SetMeta("changed", id);
        ASSERT_EQ(store.MoveLeavingSource(moved.back().get(), &target, batch), kStorageOk);
    }
    auto renamed = store.Load("r1");
    // Unchanged, so it is renamed at once and has no source left to keep. That is why Waiting
    // gives 2 below and not 3.
    ASSERT_EQ(store.MoveLeavingSource(renamed.get(), &target, batch), kStorageOk);

    // Until the flush, written messages stay in their source and wait in
    // the target under temporary names that walks pass over; the renamed
    // one is in its target only. Counts follow the moves at once.
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"Queue Store_w1.twml", "Queue Store_w2.twml"}));
    EXPECT_EQ(FilesIn(in).size(), 3u);
    EXPECT_EQ(FilesIn(in).count("In Store_r1.twml"), 1u);
    EXPECT_FALSE(target.Load("w1"));
    target.Invalidate();
    auto first = target.GetFirst(1);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->GetId(), "r1");
    EXPECT_FALSE(target.GetNext(1));
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(batch.Waiting(), 2u);
    // The moved documents read their new files all along.
    for (const auto& document : moved)
        EXPECT_EQ(Serialised(*AsEmail(document)), kRaw);

    // The sources go on the batch's own thread once the new files are in
    // place; Settle waits for that.
    EXPECT_TRUE(batch.Flush());
    EXPECT_TRUE(batch.Empty());
    // Must come before the source folder is checked. Flush returns once the new files are in
    // place, while the removal of the old ones may still be running.
    EXPECT_TRUE(batch.Settle());
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(FilesIn(in), (std::set<std::string>{"In Store_r1.twml", "In Store_w1.twml", "In Store_w2.twml"}));
    for (const char* id : {"w1", "w2"}) {
        auto stored = target.Load(id);
        ASSERT_TRUE(AsEmail(stored)) << id;
        EXPECT_STREQ(AsEmail(stored)->metaValues.Get("changed"), id);
        EXPECT_EQ(Serialised(*AsEmail(stored)), kRaw);
    }
    for (const auto& document : moved)
        EXPECT_EQ(Serialised(*AsEmail(document)), kRaw);

    // A folder that cannot be synced keeps the sources where they are.
    ASSERT_EQ(store.Store(NewEmail("kept").get()), kStorageOk);
    auto kept = store.Load("kept");
    AsEmail(kept)->SetMeta("changed", "1");
    ASSERT_EQ(store.MoveLeavingSource(kept.get(), &target, batch), kStorageOk);
    // Gives the batch a folder that does not exist to sync, so its flush has to fail. The message
    // then lies in both stores: a failed flush may leave a message twice, but must not lose it.
    batch.SyncFirst(temp.Path("no-such-folder"));
    EXPECT_FALSE(batch.Flush());
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"Queue Store_kept.twml"}));
    EXPECT_TRUE(fs::exists(target.GetPath("kept", false)));
}

TEST_F(DocumentFileStoreTest, RemoveInterruptedDeletesTheStoresCutOffWritesOnly)
{
    ASSERT_EQ(store.Store(NewEmail("kept").get()), kStorageOk);
    // Fresh files, younger than any age a scan would delete them at.
    const struct {
        // A name must start with a dot and the store's own prefix and end in ".tmp" to be removed.
        // Several stores can share a folder, so "Input" files belong to someone else.
        const char* name;
        bool removed;
    } cases[] = {
        {".Queue Store_whole.twml.tmp", true},      // a write in place of a file
        {".Queue Store_batch.twml.7.tmp", true},    // a batch's write
        {".Queue Store_dot.ted.twml.12.tmp", true},
        {".Input_other.twml.tmp", false},           // another store's prefix
        {".Queue Store_note.twml", false},          // no temporary suffix
        {"Queue Store_plain.tmp", false},           // not a dot file
        {".Queue Store", false},
    };
    for (const auto& c : cases)
        temp.Write("queue/" + std::string(c.name), "TWKML100EMAIL   LLLL");
    // A folder whose name fits the pattern in full; it is not a cut-off write, so it stays.
    fs::create_directory(folder + "/.Queue Store_folder.tmp");

    EXPECT_EQ(store.RemoveInterrupted(), 3);
    const std::set<std::string> left = FilesIn(folder);
    for (const auto& c : cases)
        EXPECT_EQ(left.count(c.name) == 0, c.removed) << c.name;
    EXPECT_TRUE(left.count(".Queue Store_folder.tmp"));
    EXPECT_TRUE(left.count("Queue Store_kept.twml"));
    EXPECT_TRUE(AsEmail(store.Load("kept")));
    EXPECT_EQ(store.RemoveInterrupted(), 0);
}

TEST_F(DocumentFileStoreTest, AHandOffIsPassedOverUntilPlacedOrUntilTheNextStart)
{
    const std::string in = temp.Path("in");
    CDocumentFileStore target{"In Store", in.c_str(), true};
    ASSERT_EQ(store.Store(NewEmail("h1").get()), kStorageOk);
    auto document = store.Load("h1");
    std::string handOff;
    // Moves the file into the target's folder under a dot name ending in ".handoff". The caller
    // then either puts it into place with PlaceHandOff or drops it with RemoveHandOff, and both
    // are called on the target.
    ASSERT_EQ(store.MoveToHandOff(document.get(), target, handOff), kStorageOk);
    EXPECT_EQ(handOff, in + "/.In Store_h1.twml.handoff");
    // Out of the source, not yet in the target: its readers pass it over.
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(store.GetCount(), 0);
    target.Invalidate();
    EXPECT_EQ(target.GetCount(), 0);
    EXPECT_FALSE(target.Load("h1"));
    ASSERT_EQ(target.PlaceHandOff(document.get()), kStorageOk);
    EXPECT_EQ(FilesIn(in), (std::set<std::string>{"In Store_h1.twml"}));
    // The count goes up when the file is placed, not when it is handed off.
    EXPECT_EQ(target.GetCount(), 1);
    EXPECT_EQ(Serialised(*AsEmail(document)), kRaw);

    // One thrown away leaves nothing.
    ASSERT_EQ(store.Store(NewEmail("h2").get()), kStorageOk);
    auto dropped = store.Load("h2");
    ASSERT_EQ(store.MoveToHandOff(dropped.get(), target, handOff), kStorageOk);
    target.RemoveHandOff(dropped.get());
    EXPECT_EQ(FilesIn(in), (std::set<std::string>{"In Store_h1.twml"}));

    // Left under its hand-off name by an end in between: put into place at
    // the start, whole; other stores' and other dot files stay.
    temp.Write("in/.In Store_left.twml.handoff", temp.Read("in/In Store_h1.twml"));
    temp.Write("in/.Queue Store_other.twml.handoff", "x");
    temp.Write("in/.In Store_cut.twml.tmp", "x");
    // Meant for the start, when no hand-off can be under way. It has no way to tell an abandoned
    // hand-off from one that a running mover is about to place.
    EXPECT_EQ(target.PlaceHandedOff(), 1);
    EXPECT_EQ(FilesIn(in), (std::set<std::string>{"In Store_h1.twml", "In Store_left.twml",
                                                  ".Queue Store_other.twml.handoff", ".In Store_cut.twml.tmp"}));
    EXPECT_EQ(target.Scan(), kStorageOk);
    EXPECT_EQ(target.GetCount(), 2);
    EXPECT_TRUE(AsEmail(target.Load("left")));
    EXPECT_EQ(target.PlaceHandedOff(), 0);
}

TEST_F(DocumentFileStoreTest, ABatchWritesWhatStoreWritesInPlaceOfALeftoverTemporary)
{
    std::string large = "Message-ID: <large@x.org>\r\nSubject: large\r\n\r\n";
    // Grows the message past 1 MiB in lines of 78 bytes, so that a large write is compared as well
    // as a small one.
    while (large.size() <= (1u << 20))
        large += std::string(76, 'x') + "\r\n";
    const struct {
        const char* id;
        std::string raw;
    } cases[] = {{"small", kRaw}, {"large", large}};
    const std::string victim = temp.Write("victim", "untouched");
    // Has the same name as the fixture's store but another folder, so both ways of writing must
    // give the same file names and the same bytes.
    CDocumentFileStore direct("Queue Store", temp.Path("direct").c_str(), true);
    ASSERT_EQ(store.Scan(), kStorageOk);
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(direct.Store(NewEmail(c.id, c.raw).get()), kStorageOk);
        // A run that died left a link under the temporary name this write
        // takes: it is replaced, never written through.
        const std::string leftover =
            folder + "/.Queue Store_" + c.id + ".twml." + std::to_string(++written) + ".tmp";
        fs::create_symlink(victim, leftover);
        CReleaseBatch batch;
        ASSERT_EQ(store.StoreCommittingLater(NewEmail(c.id, c.raw).get(), batch), kStorageOk);
        EXPECT_TRUE(batch.Flush());
        // Asks about the link itself. Plain exists would follow it to the victim file, which is
        // there in any case.
        EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
        EXPECT_EQ(TempFolder::ReadPath(victim), "untouched");
        const std::string file = TempFolder::ReadPath(store.GetPath(c.id, false));
        // Compares inside EXPECT_TRUE, so a failure does not print more than a megabyte of
        // message.
        EXPECT_TRUE(file == TempFolder::ReadPath(direct.GetPath(c.id, false)));
        // The message starts right behind the 26 bytes of the header.
        EXPECT_EQ(file.substr(26, c.raw.size()).compare(c.raw), 0);
    }
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"Queue Store_large.twml", "Queue Store_small.twml"}));
}

// A document whose write fails after some bytes.
class CFailingDocument : public CPlainTextDocument {
public:
    // The same id as the stored e-mail, so Store aims at that file.
    const char* GetId() override { return "victim"; }
    // Writes ten bytes and then returns 0, which Store takes as a failed write. The bytes already
    // written must not end up in the stored file.
    int WriteTo(CStream* stream, int32_t) override
    {
        stream->Write(10, "TWKML100EM");
        return 0;
    }
};

TEST_F(DocumentFileStoreTest, AFailedWriteLeavesTheStoredFileAlone)
{
    ASSERT_EQ(store.Store(NewEmail("victim").get()), kStorageOk);
    const std::string before = TempFolder::ReadPath(store.GetPath("victim", false));
    CFailingDocument failing;
    EXPECT_EQ(store.Store(&failing), kFileStoreWriteFailed);
    EXPECT_EQ(TempFolder::ReadPath(store.GetPath("victim", false)), before);
    // The temporary file of the failed write is gone too, and the count still stands for the one
    // good document.
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"Queue Store_victim.twml"});
    EXPECT_EQ(store.GetCount(), 1);
}

TEST_F(DocumentFileStoreTest, AKilledWriterNeverLeavesAHalfFile)
{
    ASSERT_EQ(store.Scan(), kStorageOk);
    // 200 KB make each write long enough that the kill has a fair chance to land inside one.
    const std::string body(200 * 1024, 'z');
    int64_t mostReported = 0;
    for (int32_t delay : {0, 300, 3000}) {
        SCOPED_TRACE(delay);
        const int64_t reported = RunAndKill(
            [&](const std::function<void(int64_t)>& report) {
                CDocumentFileStore child("Queue Store", folder.c_str(), true);
                // Has no end of its own; the kill ends it. With i % 7 there are seven ids, so from
                // the eighth store on existing files are replaced, and a kill can hit a
                // replacement as well as a first write.
                for (int64_t i = 1;; ++i) {
                    auto email = NewEmail(("k" + std::to_string(i % 7)).c_str(), "Subject: big\r\n\r\n" + body);
                    if (child.Store(email.get()) == kStorageOk)
                        report(i);
                }
            },
            5, delay);
        ASSERT_GE(reported, 5);
        CDocumentFileStore reader("Queue Store", folder.c_str(), true);
        int whole = 0;
        for (auto document = reader.GetFirst(1); document; document = reader.GetNext(1)) {
            ASSERT_TRUE(AsEmail(document));
            EXPECT_FALSE(AsEmail(document)->envelopeDamaged);
            // The 16 are the twelve characters of "Subject: big" and two line ends of two
            // characters each.
            EXPECT_EQ(AsEmail(document)->GetSize(), static_cast<int32_t>(body.size() + 16));
            ++whole;
        }
        // Every reported store is there (one more may have finished unreported).
        mostReported = std::max(mostReported, reported);
        // The files stay from round to round, so the largest report so far counts. Five reported
        // stores mean at least five files, and from seven on all seven ids must be there. More
        // than seven would mean that the walk took a temporary file for a message.
        EXPECT_GE(whole, std::min<int64_t>(mostReported, 7));
        EXPECT_LE(whole, 7);
    }
}

TEST(StoredDocumentFactoryTest, TypesAndFailures)
{
    TempFolder temp;
    // Each case gets a fresh stream, because CreateStoredDocument takes the stream from the caller
    // and leaves the pointer empty, on failure too.
    auto open = [&](const std::string& name, const std::string& bytes) {
        auto stream = std::make_unique<CFileStream>();
        stream->Open(temp.Write(name, bytes).c_str(), kOpenRead);
        return stream;
    };
    std::unique_ptr<CStoredDocument> document;
    auto stream = open("short.twml", "TWKML100EMAIL");
    EXPECT_EQ(CreateStoredDocument(stream, document, "twml", 1), kNotMessageFile);
    EXPECT_FALSE(stream);
    EXPECT_FALSE(document);
    stream = open("bad.twml", "TWKML100EMAILXXX         0");
    EXPECT_EQ(CreateStoredDocument(stream, document, "TWML", 1), kNotMessageFile);
    stream = open("cut.twml", "TWKML100EMAIL         999abc");
    // The header is good but promises more bytes than the file has. This is told apart from
    // kNotMessageFile, where the header itself is cut short or names an unknown type.
    EXPECT_EQ(CreateStoredDocument(stream, document, "twml", 1), kDocumentUnreadable);
    EXPECT_FALSE(document);
    stream = open("ok.twml", MessageFileBytes(kRaw));
    // Without an extension the bytes are read as a message file.
    EXPECT_EQ(CreateStoredDocument(stream, document, nullptr, 0), kStorageOk);
    ASSERT_TRUE(AsEmail(document));
    EXPECT_STREQ(AsEmail(document)->subjectField.Get(), "stored");
    stream = open("x.eml", kRaw);
    EXPECT_EQ(CreateStoredDocument(stream, document, "EML", 1), kStorageOk);
    ASSERT_TRUE(AsEmail(document));
    // A plain ".eml" file comes from outside the store, and its message is marked "untrusted" on
    // the way in.
    EXPECT_STREQ(AsEmail(document)->metaValues.Get("trust"), "untrusted");
    stream = open("x.bin", "whatever");
    // An unknown extension is no error, yet there is no document. Callers must look at the
    // document and not rely on kStorageOk alone.
    EXPECT_EQ(CreateStoredDocument(stream, document, "bin", 1), kStorageOk);
    EXPECT_FALSE(document);
    EXPECT_FALSE(stream);
}

}  // namespace
