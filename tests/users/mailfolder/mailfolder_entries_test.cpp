/*
 * Checks how a mail folder lays out messages as chained entries on disk, and how those chains are
 * read back. Messages are added through the fixture's folder. A Python script then reads the files
 * independently of the folder code, and DumpEntries turns its output into structures, while other
 * tests follow the chain through the folder's own calls. Reopening the folder with 0 makes it
 * store new text uncompressed; otherwise it packs. The last test carries loaded messages on into
 * an email store.
 */
#include "tests/users/mailfolder_fixture.h"

#include "foundation/codecs/compressed_str.h"
#include "message/email.h"
#include "storage/email_store.h"

#include <sstream>
#include <vector>

namespace {

// The fields stand in the order in which the script prints them, and DumpEntries reads them in
// that order.
struct EntryLine {
    uint64_t id = 0, link = 0;
    uint32_t nameLength = 0, time = 0, textLength = 0, compressed = 0;
};

// A message with its entries in chain order, as far as the script printed them.
struct MessageDump {
    uint32_t uid = 0, size = 0;
    std::vector<EntryLine> entries;
};

// A line starting with the word message opens a new message with its UID and size. Other lines are
// entries of the message opened last.
std::vector<MessageDump> DumpEntries(const std::string& dir)
{
    std::stringstream output(RunPython(kEntryDump, dir));
    std::vector<MessageDump> messages;
    for (std::string line; std::getline(output, line);) {
        std::istringstream fields(line);
        if (line.rfind("message", 0) == 0) {
            std::string word;
            messages.emplace_back();
            fields >> word >> messages.back().uid >> messages.back().size;
            continue;
        }
        EntryLine entry;
        fields >> entry.id >> entry.link >> entry.nameLength >> entry.time >> entry.textLength >> entry.compressed;
        // An entry line before the first message has nowhere to go and is dropped, as back() on an
        // empty vector would be undefined.
        if (!messages.empty())
            messages.back().entries.push_back(entry);
    }
    return messages;
}

TEST_F(MailFolderTest, LargeMessageIsChainedOverEntriesOfAtMost131064RawBytes)
{
    Reopen(0);
    // The filler makes up for the length of the headers, so the raw message has exactly 300000
    // bytes.
    SFolderMessage big = TextMessage("big", Filler(300000 - TextMessage("big", "").raw.size()));
    ASSERT_EQ(big.raw.size(), 300000u);
    Add(big);
    Add(TextMessage("small", Filler(3000)));
    std::vector<MessageDump> messages = DumpEntries(Dir());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size, 300000u);
    // Two full entries hold 262128 bytes, which leaves 37872 for at least a third one.
    ASSERT_GE(messages[0].entries.size(), 3u);
    uint64_t total = 0;
    for (size_t i = 0; i < messages[0].entries.size(); ++i) {
        const EntryLine& entry = messages[0].entries[i];
        EXPECT_LE(entry.textLength, 131064u);
        // The link is zero in the last entry and there alone, which is how a reader knows the end
        // of the chain.
        EXPECT_EQ(entry.link != 0, i + 1 < messages[0].entries.size());
        EXPECT_EQ(entry.compressed, 0u);
        // Only the first entry names the sender and the received time.
        EXPECT_EQ(entry.nameLength != 0, i == 0);
        EXPECT_EQ(entry.time != 0, i == 0);
        total += entry.textLength;
    }
    EXPECT_EQ(total, 300000u);
    ASSERT_EQ(messages[1].entries.size(), 1u);
    EXPECT_EQ(messages[1].entries[0].link, 0u);
    EXPECT_EQ(Text(1), big.raw);
    // Reading again after reopening makes sure that the text comes from the files and not from
    // objects still in memory.
    Reopen(0);
    EXPECT_EQ(Text(1), big.raw);
}

TEST_F(MailFolderTest, CompressedAndRawEntriesLieSideBySide)
{
    SFolderMessage packed = TextMessage("packed", Filler(200000));
    Add(packed);
    // The setting counts for what is added from here on. Entries already stored keep their form,
    // so each entry has to carry its own compressed mark.
    Reopen(0);
    SFolderMessage plain = TextMessage("plain", Filler(5000));
    Add(plain);
    std::vector<MessageDump> messages = DumpEntries(Dir());
    ASSERT_EQ(messages.size(), 2u);
    for (const EntryLine& entry : messages[0].entries)
        EXPECT_EQ(entry.compressed, 1u);
    EXPECT_EQ(messages[1].entries[0].compressed, 0u);
    // For an uncompressed entry the stored length is the length of the raw text itself.
    EXPECT_EQ(messages[1].entries[0].textLength, plain.raw.size());
    EXPECT_EQ(Text(1), packed.raw);
    EXPECT_EQ(Text(2), plain.raw);

    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, entry), kFolderOk);
    CStr stored;
    EXPECT_TRUE(entry->GetCompressedText(stored));
    CCompressedStr expanded;
    // The stored bytes are handed out still packed, and the compressed string class can take them
    // over as they are.
    expanded.Set(stored.length, stored.data);
    EXPECT_EQ(expanded.GetKind(), 3);
}

TEST_F(MailFolderTest, CopiesExpandIntoPlainFoldersAndCompressIntoPackingOnes)
{
    SFolderMessage big = TextMessage("big", Filler(150000));
    Add(big);
    CMailFolderStore plain;
    plain.SetFolder(temp.Path("plain").c_str(), "Plain", false, true, 0);
    // The target's setting decides the stored form, not the source's: the fixture's folder packs,
    // and the copy comes out plain.
    ASSERT_EQ(folder->Messages().CopyMessage(1, &plain, true, false), kFolderOk);
    std::vector<MessageDump> copied = DumpEntries(temp.Path("plain/"));
    ASSERT_EQ(copied.size(), 1u);
    // Expanded, the 150000 bytes of filler no longer fit in one entry of 131064 bytes, so the copy
    // is a chain of two.
    ASSERT_EQ(copied[0].entries.size(), 2u);
    for (const EntryLine& entry : copied[0].entries)
        EXPECT_EQ(entry.compressed, 0u);

    CMailFolderStore packed;
    packed.SetFolder(temp.Path("packed").c_str(), "Packed", false, true, 1);
    // The way back: the plain copy, not the original, is the source, so the packed result has been
    // through both conversions.
    ASSERT_EQ(plain.Messages().CopyMessage(1, &packed, true, true), kFolderOk);
    std::vector<MessageDump> repacked = DumpEntries(temp.Path("packed/"));
    ASSERT_EQ(repacked.size(), 1u);
    for (const EntryLine& entry : repacked[0].entries)
        EXPECT_EQ(entry.compressed, 1u);
    std::unique_ptr<CMessageCacheEntry> first;
    ASSERT_EQ(packed.Messages().GetEntryByUID(1, first), kFolderOk);
    CStr text;
    // Follows the chain and expands each entry, so the joined text must equal the original raw
    // message.
    packed.Messages().LoadMessageText(*first, nullptr, text);
    EXPECT_EQ(std::string(text.data, static_cast<size_t>(text.length)), big.raw);
}

TEST_F(MailFolderTest, LongSenderIsStoredWithNameLength254)
{
    // The first sender is 300 letters plus a domain and is cut to 254. The second has 253 and
    // stays whole, so the limit is tested from both sides.
    Add(TextMessage("s", "x\r\n", "", std::string(300, 's') + "@example.com"));
    Add(TextMessage("s", "x\r\n", "", std::string(253, 't')));
    std::vector<MessageDump> messages = DumpEntries(Dir());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].entries[0].nameLength, 254u);
    EXPECT_EQ(messages[1].entries[0].nameLength, 253u);
    Reopen();
    std::unique_ptr<CMessageCacheEntry> entry;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, entry), kFolderOk);
    // What remains is the beginning of the sender; the domain behind the 300 letters is lost.
    EXPECT_EQ(entry->name, std::string(254, 's'));
}

TEST_F(MailFolderTest, LoadingForTextStopsAtTheEntryHoldingTheNextPart)
{
    Reopen(0);
    // At 200000 bytes the text part runs past the first entry but ends within the second, which
    // fixes where the attachment's header lies. The attachment then takes up further entries that
    // should not be read.
    const std::string text = Filler(200000);
    const std::string attachment = Filler(400000, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\n");
    SFolderMessage message;
    message.raw = "From: a@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                  "--b\r\nContent-Type: text/plain\r\n\r\n" + text +
                  "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  attachment + "\r\n--b--\r\n";
    Add(message);
    std::unique_ptr<CMessageCacheEntry> first;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, first), kFolderOk);
    CStr loaded;
    // The wanted type is given as a prefix. Loading has to go on until the header of a following
    // part shows that the text part is complete.
    folder->Messages().LoadMessageText(*first, "text/", loaded);
    // Two entries: the first holds the text part's header, the second the
    // header of the attachment; the rest is not read.
    EXPECT_EQ(loaded.length, 2 * CMessageCacheEntry::kMaxPiece);
    EXPECT_NE(std::string(loaded.data, static_cast<size_t>(loaded.length)).find("application/octet-stream"),
              std::string::npos);
    CStr whole;
    // Without a wanted type the whole chain is loaded, attachment included.
    folder->Messages().LoadMessageText(*first, nullptr, whole);
    EXPECT_EQ(static_cast<size_t>(whole.length), message.raw.size());
}

TEST_F(MailFolderTest, BrokenChainEndsEarlyUnlessTheReaderScans)
{
    Reopen(0);
    SFolderMessage big = TextMessage("big", Filler(300000));
    Add(big);
    std::unique_ptr<CMessageCacheEntry> first;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, first), kFolderOk);
    CMessageCacheEntry bent = *first;
    // The link is a distance from the entry's own id, so adding 1 misses the start of the next
    // entry.
    bent.link += 1;  // points into the middle of the next entry
    std::unique_ptr<CMessageCacheEntry> next;
    // Without scanning, the link must lead exactly to an entry, or the chain ends there.
    EXPECT_EQ(folder->Messages().ReadEntry(bent, next, false), kFolderNotFound);
    ASSERT_EQ(folder->Messages().ReadEntry(bent, next, true), kFolderOk);
    // The scan skips the rest of the second entry and finds the third.
    EXPECT_GT(next->id, first->id + first->link);
    CStr piece;
    next->GetText(piece);
    // The piece found has to match the raw text from the third piece on, since the second one was
    // skipped.
    EXPECT_EQ(big.raw.compare(2 * CMessageCacheEntry::kMaxPiece, static_cast<size_t>(piece.length),
                              piece.data, static_cast<size_t>(piece.length)), 0);
}

TEST(MessageCacheEntry, HeadersAreCutAtTheFirstBlankLine)
{
    // The blank line may be made of CR LF or of LF alone, or be missing, in which case the whole
    // text counts as headers. A folded header keeps its line break and indent.
    struct Case {
        const char* text;
        const char* subject;
    } cases[] = {
        {"Subject: one\r\nTo: x\r\n\r\nSubject: body\r\n", "one"},
        {"Subject: two\nTo: x\n\nbody\n", "two"},
        {"Subject: three\r\n folded\r\nTo: x", "three\r\n folded"},
    };
    for (const Case& c : cases) {
        CMessageCacheEntry entry;
        entry.SetText(static_cast<int32_t>(strlen(c.text)), c.text, "", 0, true);
        CStr text;
        std::unique_ptr<CTextBuffer> headers = entry.ParseHeaders(text);
        const char* subject = headers->GetItem("Subject:", 8, CTextBuffer::kFindFirst);
        ASSERT_NE(subject, nullptr) << c.text;
        EXPECT_STREQ(subject, (std::string("Subject: ") + c.subject).c_str());
        // The first and the last Subject must be the same item. If the cut came too late, the
        // Subject in the body of the first case would be found as the last one.
        EXPECT_EQ(headers->FindItem("Subject:", 8, CTextBuffer::kFindLast, nullptr, 0),
                  headers->FindItem("Subject:", 8, CTextBuffer::kFindFirst, nullptr, 0));
    }
}

}  // namespace

namespace {

TEST_F(MailFolderTest, LoadedEmailsAreKeptInAMessageStoreUnderTheirLoadName)
{
    SFolderMessage message = TextMessage("kept", Filler(1000));
    Add(message);
    CStr name;
    CMailFolderMessages::MakeLoadName("ex", "INBOX", name);
    // "ex.INBOX." in base64 with its line break, made safe as a file name.
    EXPECT_STREQ(name.data, "ZXguSU5CT1gu__");
    // Without a folder name the owner's name is encoded alone, with no dot. Two bytes need one
    // padding character, and that is replaced along with the line break, which gives three
    // underscores instead of two.
    CMailFolderMessages::MakeLoadName("ex", nullptr, name);
    EXPECT_STREQ(name.data, "ZXg___");

    CEmailStore store(nullptr, false);
    store.Open("folder", temp.Path("store").c_str(), false, -1);
    std::unique_ptr<CMessageCacheEntry> first;
    ASSERT_EQ(folder->Messages().GetEntryByUID(1, first), kFolderOk);
    // The first load gets the entry, reads the message from the folder and leaves a file in the
    // store.
    std::unique_ptr<CEmail> loaded = folder->Messages().LoadEmail(&store, "ex", 1, first.get(), nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->subjectField.Get(), "kept");
    // The second load finds the cached message file without an entry.
    std::unique_ptr<CEmail> cached = folder->Messages().LoadEmail(&store, "ex", 1, nullptr, nullptr);
    ASSERT_NE(cached, nullptr);
    // The file name is the load name followed by the UID, so messages of one folder stay apart in
    // the store.
    EXPECT_STREQ(cached->GetName(), "ZXguSU5CT1gu__1");
    EXPECT_STREQ(cached->subjectField.Get(), "kept");
    // UID 2 is neither in the store nor given with an entry, so there is nothing to load it from.
    EXPECT_EQ(folder->Messages().LoadEmail(&store, "ex", 2, nullptr, nullptr), nullptr);
}

}  // namespace
