/*
 * Checks how the mail folder's index, refmap.dat, follows what is done through the folder object.
 * A test adds, flags, removes or copies messages, then compares three views: the folder in memory,
 * the raw file bytes, and a dump made by a separate Python script that does not share the C++
 * reader. Dropping and reopening the folder shows which changes reached the disk. Some tests edit
 * or cut the file between those two steps. The last ones check the attribute word computed from a
 * message's text and fields, and its storage in the record.
 */
#include "tests/users/mailfolder_fixture.h"

#include "foundation/files/mem_stream.h"
#include "message/email.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> DumpLines(const std::string& dir)
{
    std::stringstream output(RunPython(kRefMapDump, dir));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(MailFolderTest, FirstMessageOfANewFolderGetsUidOneAndTheIndexIsWrittenInItsLayout)
{
    // Opening a new folder does not create the index; the first saved add does.
    EXPECT_FALSE(Exists("refmap.dat"));
    EXPECT_EQ(folder->Index().GetCount(), 0);
    uint32_t uid = Add(TextMessage("hello", "body\r\n"), true, kMessageFlagged);
    EXPECT_EQ(uid, 1u);
    uint32_t validity = folder->Index().GetUIDValidity();
    std::vector<std::string> lines = DumpLines(Dir());
    ASSERT_EQ(lines.size(), 2u);
    // Version 2, the validity, next UID 2, one live record and no removed ones.
    EXPECT_EQ(lines[0], "2 " + std::to_string(validity) + " 2 1 0");
    std::istringstream record(lines[1]);
    uint32_t fileUid, flags, entry, size, attributes;
    record >> fileUid >> flags >> entry >> size >> attributes;
    EXPECT_EQ(fileUid, 1u);
    // The caller passed only the flagged bit; the add sets the recent bit itself.
    EXPECT_EQ(flags, unsigned{kMessageFlagged | kMessageRecent});
    EXPECT_EQ(entry, 1u);
    EXPECT_EQ(size, TextMessage("hello", "body\r\n").raw.size());
    EXPECT_EQ(Text(1), TextMessage("hello", "body\r\n").raw);
}

// The surviving UIDs 1, 3 and 5 become 1, 2 and 3. The validity goes up by one because the same
// number may now mean another message, and clients must drop the UIDs they remember.
TEST_F(MailFolderTest, RemapRenumbersFromOneRaisesValidityAndDropsTheRequest)
{
    for (int i = 0; i < 5; ++i)
        Add(TextMessage("m" + std::to_string(i), "x\r\n"));
    ASSERT_EQ(folder->Messages().RemoveMessage(2), kFolderOk);
    ASSERT_EQ(folder->Messages().RemoveMessage(4), kFolderOk);
    folder->Flags().AddFlagsByUID(5, kMessageSeen);
    uint32_t validity = folder->Index().GetUIDValidity();
    // The request is made with the folder closed, since it is carried out by the next open. It is
    // only a marker file beside the index, and the open that honours it also deletes it, so the
    // renumbering happens once.
    folder.reset();
    ASSERT_TRUE(CMailFolderIndex::RequestUIDRemap(Dir()));
    EXPECT_EQ(FileBytes(Dir() + "uidvalid.dat"), "UIDREMAP");
    OpenFolder();
    ASSERT_EQ(folder->Index().GetCount(), 3);
    EXPECT_FALSE(Exists("uidvalid.dat"));
    EXPECT_EQ(folder->Index().GetMessageRef(1), 1u);
    EXPECT_EQ(folder->Index().GetMessageRef(2), 2u);
    EXPECT_EQ(folder->Index().GetMessageRef(3), 3u);
    // The next UID comes down from 6 to 5, not to 4, although the highest live UID is now 3.
    EXPECT_EQ(folder->Index().GetNextUID(), 5u);
    EXPECT_EQ(folder->Index().GetUIDValidity(), validity + 1);
    // Flags and text move with the message: old UID 5, whose subject is "m4" because the loop
    // counts from 0, is now UID 3 and still seen.
    EXPECT_EQ(folder->Flags().GetFlagsByUID(3) & kMessageSeen, kMessageSeen);
    EXPECT_EQ(Text(3), TextMessage("m4", "x\r\n").raw);
    // The dump reads the file, so the renumbered map is saved first. The header then shows three
    // live and two removed records.
    ASSERT_TRUE(folder->SaveMap());
    EXPECT_EQ(DumpLines(Dir())[0], "2 " + std::to_string(validity + 1) + " 5 3 2");
}

TEST_F(MailFolderTest, VersionOneIndexIsWrittenBackAsVersionOne)
{
    Add(TextMessage("one", "x\r\n"));
    folder.reset();
    // The same index in version 1: no UID validity word.
    std::string bytes = FileBytes(Dir() + "refmap.dat");
    // The version is a little-endian word, so changing its first byte turns 2 into 1. The validity
    // word follows at offset 4 and has to go as well, or each later word would be read four bytes
    // off.
    bytes[0] = 1;
    bytes.erase(4, 4);
    {
        std::ofstream(Dir() + "refmap.dat", std::ios::binary | std::ios::trunc) << bytes;
    }
    OpenFolder();
    EXPECT_EQ(folder->Index().GetIndexVersion(), 1u);
    ASSERT_EQ(folder->Index().GetCount(), 1);
    folder->Flags().AddFlagsByUID(1, kMessageAnswered);
    Add(TextMessage("two", "y\r\n"));
    std::vector<std::string> lines = DumpLines(Dir());
    ASSERT_EQ(lines.size(), 3u);
    // The dump prints -1 where the version has no validity word. Next UID 3 and two live records
    // show that the old layout was used again for the new message.
    EXPECT_EQ(lines[0], "1 -1 3 2 0");
    // 10 is answered (8) with recent (2).
    EXPECT_EQ(lines[1].substr(0, 4), "1 10");
}

// Each removal shifts the later messages down before the next number is reported. UIDs 2 and 4
// start at sequence numbers 2 and 4; once the first is gone the second stands at 3, so the list is
// 2, 3. This is the numbering an IMAP client expects from EXPUNGE replies.
TEST_F(MailFolderTest, ExpungeReportsSequenceNumbersAfterEarlierRemovals)
{
    for (int i = 0; i < 5; ++i)
        Add(TextMessage("m" + std::to_string(i), "x\r\n"));
    folder->Flags().MarkDeleted(2);
    folder->Flags().MarkDeleted(4);
    // Messages marked deleted leave the live count at once, while GetCount drops only with the
    // expunge.
    EXPECT_EQ(folder->Index().GetLiveCount(), 3);
    int32_t count = 0;
    std::vector<uint32_t> list;
    ASSERT_EQ(folder->Messages().Expunge(&count, &list), kFolderOk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(folder->Index().GetCount(), 3);
    // Expunged records are moved to the removed list, not forgotten.
    EXPECT_EQ(folder->Index().RemovedCount(), 2u);
    Reopen();
    EXPECT_EQ(folder->Index().GetCount(), 3);
    // An expunged UID has sequence number 0, and UID 5 moves up to 3.
    EXPECT_EQ(folder->Index().GetSequenceNumber(4), 0);
    EXPECT_EQ(folder->Index().GetSequenceNumber(5), 3);
}

TEST_F(MailFolderTest, FlagChangesWaitForTheNextSaveWhileMarkDeletedWritesAtOnce)
{
    Add(TextMessage("a", "x\r\n"));
    Add(TextMessage("b", "x\r\n"));
    std::string before = FileBytes(Dir() + "refmap.dat");
    ASSERT_EQ(folder->Flags().SetFlagsByUID(1, kMessageSeen), kFolderOk);
    ASSERT_EQ(folder->Flags().AddFlagsByUID(2, kMessageFlagged), kFolderOk);
    // Both calls succeeded but the file is byte for byte the same, so up to here the changes exist
    // in memory only.
    EXPECT_EQ(FileBytes(Dir() + "refmap.dat"), before);
    ASSERT_EQ(folder->Flags().MarkDeleted(2), kFolderOk);
    std::vector<std::string> lines = DumpLines(Dir());
    ASSERT_EQ(lines.size(), 3u);
    // SetFlags replaces the flag byte, so the recent bit is lost and only seen (1) is left.
    // AddFlags keeps what was there: recent (2), flagged (32) and then deleted (4) make 38.
    // Marking UID 2 also carried the waiting change of UID 1 to disk.
    EXPECT_EQ(lines[1].substr(0, 4), "1 1 ");
    EXPECT_EQ(lines[2].substr(0, 5), "2 38 ");
    EXPECT_EQ(folder->Flags().SetFlagsByUID(9, kMessageSeen), kFolderNotFound);
    EXPECT_EQ(folder->Flags().MarkDeleted(9), kFolderNotFound);
}

// Marking deleted changes the one flag byte of the index in place (the
// file is not replaced, so the cost does not grow with the folder); it
// survives a reopen and a cut of the file, which keeps whole records. An
// index with other unsaved changes, or a file that does not hold the record
// where the folder does, is written whole.
TEST_F(MailFolderTest, MarkDeletedWritesTheFlagByteInPlace)
{
    for (int i = 1; i <= 3; ++i)
        Add(TextMessage("m" + std::to_string(i), "x\r\n"));
    const std::string index = Dir() + "refmap.dat";
    const std::string before = FileBytes(index);
    // The inode number tells the two ways of writing apart: a patched file keeps its inode, while
    // a whole write puts a new file in its place.
    struct stat first {};
    ASSERT_EQ(stat(index.c_str(), &first), 0);
    // Version 2: four header words, then 16 bytes a record; the flag byte
    // is the fourth of a record.
    const size_t second = 16 + 16 + 3;
    ASSERT_EQ(folder->Flags().MarkDeleted(2), kFolderOk);
    std::string after = FileBytes(index);
    struct stat now {};
    ASSERT_EQ(stat(index.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino) << "changed in place, not replaced";
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(static_cast<uint8_t>(after[second]), static_cast<uint8_t>(before[second]) | kMessageDeleted);
    // Puts the one expected difference back, so that the comparison covers all other bytes.
    after[second] = before[second];
    EXPECT_EQ(after, before) << "nothing else changed";
    // Undelete writes at once too, and the file returns to its first state without a separate
    // save.
    ASSERT_EQ(folder->Flags().Undelete(2), kFolderOk);
    EXPECT_EQ(FileBytes(index), before);

    ASSERT_EQ(folder->Flags().MarkDeleted(2), kFolderOk);
    Reopen();
    EXPECT_EQ(folder->Flags().GetFlagsByUID(2) & kMessageDeleted, kMessageDeleted);
    // The neighbouring record must not have picked up the bit.
    EXPECT_EQ(folder->Flags().GetFlagsByUID(1) & kMessageDeleted, 0);
    folder.reset();
    // A crash-like cut in the third record keeps the first two whole.
    std::filesystem::resize_file(index, 16 + 16 * 2 + 5);
    OpenFolder();
    // The cut leaves 53 bytes: the header, two records and five bytes of the third. Open reports
    // the short index but the folder stays usable.
    EXPECT_EQ(folder->Open(), kFolderIndexShort);
    ASSERT_EQ(folder->Index().GetCount(), 2);
    EXPECT_EQ(folder->Flags().GetFlagsByUID(2) & kMessageDeleted, kMessageDeleted);
    Add(TextMessage("m4", "x\r\n"));

    // With a flag change not yet saved the whole index is written, both
    // changes in it.
    ASSERT_EQ(folder->Flags().AddFlagsByUID(1, kMessageFlagged), kFolderOk);
    // Taken again because the add above has saved the index since the first reading.
    ASSERT_EQ(stat(index.c_str(), &first), 0);
    ASSERT_EQ(folder->Flags().MarkDeleted(4), kFolderOk);
    ASSERT_EQ(stat(index.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, first.st_ino);
    std::vector<std::string> lines = DumpLines(Dir());
    // The header and UIDs 1, 2 and 4. UID 3 was lost in the cut and its number was not given to
    // the new message.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 5), "1 " + std::to_string(kMessageFlagged | kMessageRecent) + " ");
    EXPECT_EQ(lines[3].substr(0, 4), "4 " + std::to_string(kMessageDeleted | kMessageRecent) + " ");

    // A file that does not hold the record as the folder does (another
    // size here) is not patched but written whole from the folder.
    std::string bytes = FileBytes(index);
    // Offset 16 is the first record and its third word, 8 bytes in, is the size; adding one to the
    // low byte makes the file disagree with the folder.
    bytes[16 + 8] = static_cast<char>(bytes[16 + 8] + 1);
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(folder->Flags().MarkDeleted(1), kFolderOk);
    lines = DumpLines(Dir());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 5), "1 " + std::to_string(kMessageFlagged | kMessageRecent | kMessageDeleted) + " ");
    // Takes the line from its second last space, which leaves " size attributes". The size is the
    // folder's own again, so the altered value in the file was overwritten.
    EXPECT_EQ(lines[1].substr(lines[1].rfind(' ', lines[1].rfind(' ') - 1)),
              " " + std::to_string(folder->Flags().GetSizeByUID(1)) + " 0");
}

// Opening a message clears its recent bit without marking the index as changed. Closing the folder
// therefore does not write it, and the bit is back after the reopen.
TEST_F(MailFolderTest, OpenMessageClearsRecentInMemoryOnly)
{
    Add(TextMessage("a", "x\r\n"));
    EXPECT_EQ(folder->Index().CountRecent(), 1);
    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(folder->Messages().OpenMessage(1, entry), kFolderOk);
    EXPECT_EQ(folder->Index().CountRecent(), 0);
    Reopen();
    EXPECT_EQ(folder->Index().CountRecent(), 1);
}

// With the last argument true the copy keeps UID 900 and lifts the target's next UID from 20 to
// 901, so that later messages cannot collide with it. With false the copy takes the target's next
// UID, 901, and leaves 902.
TEST_F(MailFolderTest, UidKeepingCopyRaisesTheTargetsNextUid)
{
    folder->Index().SetNextUID(900);
    Add(TextMessage("kept", "x\r\n"), true, kMessageSeen);
    ASSERT_EQ(folder->Index().GetLastAddedUID(), 900u);
    CMailFolderStore target;
    target.SetFolder(temp.Path("folder1").c_str(), "Copy", false, true, 1);
    target.Index().SetNextUID(20);
    ASSERT_EQ(folder->Messages().CopyMessage(900, &target, true, true), kFolderOk);
    EXPECT_EQ(target.Index().GetNextUID(), 901u);
    EXPECT_EQ(target.Index().GetMessageRef(1), 900u);
    // The source was opened by the copy, so its recent flag went first.
    EXPECT_EQ(target.Flags().GetFlagsByUID(900), kMessageSeen);
    ASSERT_EQ(folder->Messages().CopyMessage(900, &target, true, false), kFolderOk);
    EXPECT_EQ(target.Index().GetMessageRef(2), 901u);
    EXPECT_EQ(target.Index().GetNextUID(), 902u);
    EXPECT_EQ(folder->Messages().CopyMessage(5, &target, true, false), kFolderNotFound);
}

TEST_F(MailFolderTest, CountsListsAndLookupsFollowTheFlagBytes)
{
    // Sizes differ (100, 200, 300 and 400 bytes of body), so a size sum that left out the wrong
    // message would show.
    for (int i = 0; i < 4; ++i)
        Add(TextMessage("m", Filler(100 * (i + 1))));
    folder->Flags().AddFlagsByUID(1, kMessageSeen);
    folder->Flags().AddFlagsByUID(3, kMessageSeen);
    folder->Flags().MarkDeleted(4);
    int32_t first = 0;
    // Messages 2 and 4 are unseen. Being marked deleted does not take 4 out of this count, and the
    // first unseen one is 2.
    EXPECT_EQ(folder->Index().CountUnseen(&first), 2);
    EXPECT_EQ(first, 2);
    uint32_t out[8];
    ASSERT_EQ(folder->Index().ListUnseen(true, 8, out), 2);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[1], 4u);
    // The limit cuts the list to three of the four messages; a limit of 0 is refused as a bad
    // argument.
    EXPECT_EQ(folder->Index().ListMessages(false, 3, out), 3);
    EXPECT_EQ(out[2], 3u);
    EXPECT_EQ(folder->Index().ListMessages(true, 0, out), kFolderBadArgument);
    EXPECT_EQ(folder->Index().GetLiveCount(), 3);
    EXPECT_EQ(folder->Index().GetLiveSize(), folder->Index().GetTotalSize() - folder->Flags().GetSizeByUID(4));
    EXPECT_EQ(folder->Index().GetMaxUID(), 4u);
    EXPECT_EQ(folder->Index().SequenceFromUID(3), 3);
    // A UID above the highest gives the last sequence number, 4, and not 0 as GetSequenceNumber
    // gives for a UID that is gone.
    EXPECT_EQ(folder->Index().SequenceFromUID(99), 4);
    EXPECT_EQ(folder->Index().GetMessageRef(0), 0u);
    EXPECT_EQ(folder->Index().GetMessageRef(5), 0u);
    std::unique_ptr<CMessageCacheEntry> entry;
    // Sequence numbers run from 1 to the count, so 0 and 5 are the nearest values outside on
    // either side.
    EXPECT_EQ(folder->Messages().GetEntry(0, entry), kFolderNotFound);
    EXPECT_EQ(folder->Messages().GetEntry(5, entry), kFolderNotFound);
    EXPECT_EQ(folder->Messages().GetEntry(4, entry), kFolderOk);
    EXPECT_EQ(folder->Messages().RemoveBySequence(0), kFolderNotFound);
    EXPECT_EQ(folder->Messages().RemoveBySequence(5), kFolderNotFound);
}

// An index that ends before its counts keeps its whole records, is never
// padded with empty ones, and marks the folder for repair.
TEST_F(MailFolderTest, ShortIndexKeepsWholeRecordsAndAsksForRepair)
{
    for (int i = 0; i < 3; ++i)
        Add(TextMessage("m" + std::to_string(i), "x\r\n"));
    folder.reset();
    // Cut in the middle of the third record.
    std::filesystem::resize_file(Dir() + "refmap.dat", 16 + 16 * 2 + 7);
    CMailFolderStore probe;
    probe.SetFolder(Dir().c_str(), "INBOX", false, false, 1);
    EXPECT_EQ(probe.Open(), kFolderIndexShort);
    EXPECT_TRUE(probe.Compaction().CompactionRequested());
    EXPECT_TRUE(probe.Index().IndexDamaged());
    ASSERT_EQ(probe.Index().GetCount(), 2);
    for (int32_t seq = 1; seq <= 2; ++seq) {
        EXPECT_EQ(probe.Index().GetMessageRef(seq), static_cast<uint32_t>(seq));
        // A padded record would show up here as one of size 0.
        EXPECT_NE(probe.Flags().GetSize(seq), 0);
    }
    // UIDs already given out are not given again.
    SFolderMessage message = TextMessage("new", "x\r\n");
    ASSERT_EQ(probe.Messages().AddEmail(0, &message, 0, true, false), kFolderOk);
    // The header is ahead of the cut and still holds next UID 4, so the lost UID 3 is skipped.
    EXPECT_EQ(probe.Index().GetLastAddedUID(), 4u);
}

// A save that cannot write leaves the old index in place and keeps its
// changes for the next save.
TEST_F(MailFolderTest, FailedIndexWriteKeepsTheOldFileAndRetries)
{
    Add(TextMessage("a", "x\r\n"));
    std::string before = FileBytes(Dir() + "refmap.dat");
    // A directory in the way of the temporary file makes the write fail.
    std::filesystem::create_directory(Dir() + "refmap.dat.new");
    folder->Flags().AddFlagsByUID(1, kMessageSeen);
    // The index is first written to refmap.dat.new and only then takes the old one's place, so a
    // failure at that step cannot touch the old file.
    EXPECT_FALSE(folder->SaveMap());
    EXPECT_EQ(FileBytes(Dir() + "refmap.dat"), before);
    // A message whose save fails is reported, and kept for the next save.
    SFolderMessage second = TextMessage("b", "y\r\n");
    EXPECT_EQ(folder->Messages().AddEmail(0, &second, 0, true, false), kFolderWriteFailed);
    EXPECT_EQ(FileBytes(Dir() + "refmap.dat"), before);
    // The directory is empty, so a plain remove is enough to clear the way for the retry.
    std::filesystem::remove(Dir() + "refmap.dat.new");
    EXPECT_TRUE(folder->SaveMap());
    std::vector<std::string> lines = DumpLines(Dir());
    ASSERT_EQ(lines.size(), 3u);
    // Seen (1) with recent (2): the flag change from the first failed save was kept.
    EXPECT_EQ(lines[1].substr(0, 4), "1 3 ");
    Reopen();
    // The text of the message had been stored even though its index save failed.
    EXPECT_EQ(Text(2), second.raw);
}

struct AttributeCase {
    const char* label;
    std::string raw;
    uint32_t expected;
};

// Builds a multipart message whose first part is always plain text, so that the parts passed in
// alone decide about the attachment bit. The boundary b1 is also written out in Part; the two must
// stay the same.
std::string Mixed(const std::string& parts)
{
    return "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhi\r\n" +
           parts + "--b1--\r\n";
}

// Takes the headers without a final line break, since it adds that and the empty line itself.
std::string Part(const std::string& headers)
{
    return "--b1\r\n" + headers + "\r\n\r\ndata\r\n";
}

TEST(MailFolderAttributes, AttachmentBitFollowsWinmailAndContentIdRules)
{
    const std::string pdf = Part("Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"");
    const std::string winmail = Part("Content-Type: application/ms-tnef; name=\"WINMAIL.DAT\"\r\nContent-Disposition: attachment; filename=\"WINMAIL.DAT\"");
    const std::string image = Part("Content-Type: image/png; name=\"i.png\"\r\nContent-Disposition: inline; filename=\"i.png\"\r\nContent-ID: <i1>");
    // A winmail.dat or an image with a Content-ID does not count as an attachment, but neither
    // does it hide a real one: adding the PDF after either sets the bit.
    const AttributeCase cases[] = {
        {"plain text", "Subject: s\r\n\r\nbody\r\n", 0},
        {"pdf attachment", Mixed(pdf), kMessageHasAttachment},
        {"only winmail.dat", Mixed(winmail), 0},
        {"winmail.dat then pdf", Mixed(winmail + pdf), kMessageHasAttachment},
        {"inline image with Content-ID", Mixed(image), 0},
        {"image with Content-ID then pdf", Mixed(image + pdf), kMessageHasAttachment},
    };
    for (const AttributeCase& c : cases) {
        SFolderMessage message;
        message.raw = c.raw;
        EXPECT_EQ(FolderMessageAttributes(message), c.expected) << c.label;
    }
    // Sensitivity is stored as its value times 8, so 1, 2 and 3 give 8, 16 and 24. A message that
    // is both reply and forward gets the reply bit alone.
    struct ValueCase {
        int priority, sensitivity;
        bool reply, forward;
        uint32_t expected;
    } values[] = {
        {1, 0, false, false, kMessageHighPriority},
        {-1, 0, false, false, kMessageLowPriority},
        {0, 1, false, false, 8},
        {0, 2, false, false, 16},
        {0, 3, false, false, 24},
        {0, 0, true, true, kMessageIsReply},
        {0, 0, false, true, kMessageIsForward},
    };
    for (const ValueCase& v : values) {
        SFolderMessage message;
        message.raw = "Subject: s\r\n\r\nbody\r\n";
        message.priority = v.priority;
        message.sensitivity = v.sensitivity;
        message.reply = v.reply;
        message.forward = v.forward;
        EXPECT_EQ(FolderMessageAttributes(message), v.expected);
    }
}

TEST_F(MailFolderTest, AttributesAreStoredInTheRecord)
{
    SFolderMessage message;
    message.raw = Mixed(Part("Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\""));
    message.priority = 1;
    Add(message);
    EXPECT_EQ(folder->Flags().GetValueByUID(1), kMessageHasAttachment | kMessageHighPriority);
    // Setting the value replaces the whole word; the two computed bits are not merged into 77.
    ASSERT_EQ(folder->Flags().SetValueByUID(1, 77), kFolderOk);
    EXPECT_EQ(folder->Flags().GetValue(1), 77);
}

}  // namespace

namespace {

// Builds an email as if it had arrived with an envelope sender, which may differ from the From
// header.
std::unique_ptr<CEmail> ParsedEmail(const std::string& raw, const char* sender)
{
    auto email = std::make_unique<CEmail>();
    auto stream = std::make_unique<CMemStream>();
    stream->buffer.Set(static_cast<int32_t>(raw.size()), raw.data());
    // AttachSource needs an lvalue of the base pointer type. The buffer is filled before this,
    // while the pointer still has the type that exposes it.
    std::unique_ptr<CStream> source = std::move(stream);
    email->AttachSource(source, -1);
    email->SetSender(sender);
    return email;
}

TEST_F(MailFolderTest, EmailsAreStoredWithTheirEnvelopeSenderAndSubjectAttributes)
{
    // Prefixes match in any case, and the first one decides: "Re: Fwd:" is a reply only. "Red
    // plans" starts with the same two letters but is no reply. Private gives 16, the same as
    // sensitivity 2.
    struct Case {
        const char* headers;
        uint32_t attributes;
    } cases[] = {
        {"Subject: Re: Fwd: plans\r\nImportance: high\r\n", kMessageIsReply | kMessageHighPriority},
        {"Subject: FWD: plans\r\nSensitivity: Private\r\n", kMessageIsForward | 16},
        {"Subject: Red plans\r\nImportance: low\r\n", kMessageLowPriority},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CEmail> email =
            ParsedEmail(std::string("From: a@example.com\r\n") + c.headers + "\r\nbody\r\n", "<x@example.com>");
        ASSERT_EQ(folder->Messages().AddEmail(1700000000, email.get(), 0, true, false), kFolderOk);
        EXPECT_EQ(folder->Flags().GetValueByUID(folder->Index().GetLastAddedUID()), c.attributes) << c.headers;
    }
    std::unique_ptr<CMessageCacheEntry> first;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, first), kFolderOk);
    // The sender is stored without its angle brackets.
    EXPECT_EQ(first->name, "x@example.com");
    EXPECT_EQ(first->time, 1700000000u);
    std::unique_ptr<CEmail> loaded = folder->Messages().LoadEmail(*first, nullptr);
    EXPECT_STREQ(loaded->subjectField.Get(), "Re: Fwd: plans");
    EXPECT_STREQ(loaded->GetName(), "memtemp");
    EXPECT_EQ(loaded->envelope.GetReceivedTime(), 1700000000);
    ASSERT_NE(loaded->envelope.GetSender(), nullptr);
    EXPECT_STREQ(loaded->envelope.GetSender()->GetAddress(), "x@example.com");
    // AddEmail also takes a message struct by pointer, so a bare nullptr would be ambiguous; the
    // cast selects the email overload.
    EXPECT_EQ(folder->Messages().AddEmail(0, static_cast<CEmail*>(nullptr), 0, true, false), kFolderBadArgument);
}

}  // namespace
