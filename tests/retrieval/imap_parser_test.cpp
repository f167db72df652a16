// What the IMAP client reads of a server's untagged data: LIST, XLIST and
// LSUB lines as folders with attribute bits and special-use kinds, folder
// counts, FETCH data lists, and the UID list's FETCH lines.
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/imap_folder.h"
#include "retrieval/imap_job.h"
#include "retrieval/imap_list_parser.h"
#include "retrieval/imap_scanner.h"
#include "retrieval/imap_untagged.h"
#include "retrieval/retrieval_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line and what is expected of it. The name and the flags are compared only when the line is a
// folder.
struct IMAPListCase {
    std::string line;
    bool folder;
    std::string name;
    // The low byte holds attribute bits and the bits above it the kind. 0x440 is kind 4, trash,
    // with 0x40 for \HasNoChildren; 0x901 is kind 9, archive, with 0x01 for a line from LSUB.
    int32_t flags;
};

TEST(IMAPListParser, ReadsNamesAttributesAndSpecialUseKinds)
{
    // The kind comes from an attribute if there is one and otherwise from the name.
    // "[Gmail]/Drafts" with \Junk is therefore 0x500, while "[Gmail]/Spam" gets the same kind from
    // its name alone. INBOX counts in any case but only as the whole name, so INBOX.Sub has no
    // kind. An Archive without the attribute has none either.
    const IMAPListCase cases[] = {
        {"* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n", true, "Trash", 0x440},
        {"* LIST (\\hasnochildren \\trash) \"/\" \"Deleted Items\"\r\n", true, "Deleted Items", 0x440},
        {"* LSUB () \"/\" Archive\r\n", true, "Archive", 0x1},
        {"* LSUB (\\Archive) \".\" Archive\r\n", true, "Archive", 0x901},
        {"* LIST (\\HasNoChildren) \"/\" \"[Gmail]/Spam\"\r\n", true, "[Gmail]/Spam", 0x540},
        {"* XLIST (\\AllMail\\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n", true, "[Gmail]/All Mail", 0x840},
        {"* LIST (\\HasNoChildren) \"/\" \"[GMAIL]/sent mail/old\"\r\n", true, "[GMAIL]/sent mail/old", 0x240},
        {"* LIST (\\Marked \\NoInferiors \\Remote \\NonExistent \\NoSelect) NIL X\r\n", true, "X", 0x9E},
        {"* LIST (\\Sent \\Junk) \".\" Sent\r\n", true, "Sent", 0x200},  // one kind: the first
        {"* LIST (\\Junk) \".\" \"[Gmail]/Drafts\"\r\n", true, "[Gmail]/Drafts", 0x500},
        {"* LIST () \"/\" inbox\r\n", true, "inbox", 0x100},
        {"* LIST () \"/\" INBOX.Sub\r\n", true, "INBOX.Sub", 0},
        {"* LIST (\\Flagged) \"/\" Starred\r\n", true, "Starred", 0x700},
        {"* LIST (\\Unknown \\Drafts) \"/\" D\r\n", true, "D", 0x600},
        {"* LIST () \"/\" \"Entw&APw-rfe\"\r\n", true, "Entw\xC3\xBCrfe", 0},
        {"* LIST () \"/\" \"A&-B\"\r\n", true, "A&B", 0},
        {"* LIST () \"/\" &U,BTFw-\r\n", true, "\xE5\x8F\xB0\xE5\x8C\x97", 0},
        {"* LIST () \"/\" \"&2D3eAA-\"\r\n", true, "\xF0\x9F\x98\x80", 0},
        {"* LIST () \"/\" \"say \\\"hi\\\"\"\r\n", true, "say \"hi\"", 0},
        {"* LIST () \"/\" {10}\r\nwith\r\nCRLF\r\n", true, "with\r\nCRLF", 0},
        {"* LIST (\\Noselect) \"/\" \"\"\r\n", false, "", 0},
        {"* LIST () \"/\" NIL\r\n", false, "", 0},
        {"* LIST () \"/\"\r\n", false, "", 0},
        {"* STATUS INBOX (MESSAGES 1)\r\n", false, "", 0},
        {"* LIST \\Trash \"/\" Trash\r\n", false, "", 0},
    };
    for (const IMAPListCase& c : cases) {
        CIMAPScanner scanner(c.line);
        std::vector<std::string_view> tokens;
        // The tokens are views into c.line, which has to stay alive while they are used. One
        // ReadLine must also cover the {10} case, where a line end lies inside the name.
        ASSERT_EQ(scanner.ReadLine(tokens), 1) << c.line;
        std::string name;
        // Starts at a value that no case expects, so a parser that leaves the flags unset is
        // noticed.
        int32_t flags = -1;
        EXPECT_EQ(ParseListLine(tokens, name, flags), c.folder) << c.line;
        if (c.folder) {
            EXPECT_EQ(name, c.name) << c.line;
            EXPECT_EQ(flags, c.flags) << c.line;
        }
    }
}

TEST(IMAPUntagged, ReadsFolderCountsAndFetchItems)
{
    const std::string text =
        "* 23 EXISTS\r\n* 2 RECENT\r\n* OK [UNSEEN 5] first unseen\r\n"
        "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* FLAGS (\\Seen \\Deleted)\r\n"
        "* 4 FETCH (UID 9 FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {14}\r\nSubject: x\r\n\r\n)\r\n"
        "* 99999999999 EXISTS\r\n";
    CIMAPScanner scanner(text);
    std::vector<std::string_view> tokens;
    IMAPFolderCounts counts;
    std::vector<IMAPFetchItems> fetches;
    while (scanner.ReadLine(tokens) == 1)
        ParseUntaggedLine(tokens, counts, &fetches);
    // The loop also stops at a broken or cut-off line; this makes sure it ran to the end of the
    // text.
    EXPECT_TRUE(scanner.AtEnd());
    // Still 23: the last line's 99999999999 does not fit in 32 bits and is ignored instead of
    // replacing the count.
    EXPECT_EQ(counts.exists, 23);
    EXPECT_EQ(counts.recent, 2);
    EXPECT_EQ(counts.unseen, 5);
    // Larger than a signed 32-bit number can be (2147483647), so the field has to be wider.
    EXPECT_EQ(counts.uidValidity, 3857529045LL);
    ASSERT_EQ(fetches.size(), 1u);
    // Names and values alternate in one flat list. The literal appears as its 14 bytes of content,
    // without the "{14}" and its line end.
    EXPECT_EQ(fetches[0], (IMAPFetchItems{"UID", "9", "FLAGS", "(\\Seen)", "BODY[HEADER.FIELDS (SUBJECT)]",
                                          "Subject: x\r\n\r\n"}));

    IMAPFolderCounts validityOnly;
    CIMAPScanner one("* OK [UIDVALIDITY 7] x\r\n");
    ASSERT_EQ(one.ReadLine(tokens), 1);
    // The line is recognised, but a UIDVALIDITY is no count, so AnyCount() stays false. The null
    // list is fine for a line without FETCH.
    EXPECT_TRUE(ParseUntaggedLine(tokens, validityOnly, nullptr));
    EXPECT_FALSE(validityOnly.AnyCount());
}

struct UIDLineCase {
    std::string line;
    bool listed;
    std::string uid;
};

// A line is listed only if it is untagged, complete and has both a UID and FLAGS, in either order.
// The UID must be a number: "../x" is refused. \Deleted is matched in any case but as a whole
// flag, so \DeletedLater does not hide its message.
TEST(IMAPJobUIDLines, ListsUIDsWithFlagsAndSkipsDeletedMessages)
{
    const UIDLineCase cases[] = {
        {"* 2 FETCH (FLAGS (\\Seen) UID 8)", true, "8"},
        {"* 3 FETCH (UID 9 FLAGS ())", true, "9"},
        {"* 1 FETCH (UID 7 FLAGS (\\Seen \\Deleted))", false, ""},
        {"* 1 FETCH (UID 7 FLAGS (\\deleted))", false, ""},
        {"* 1 FETCH (UID 7 FLAGS (\\DeletedLater))", true, "7"},
        {"* 1 FETCH (UID 7)", false, ""},
        {"* 1 FETCH (FLAGS (\\Seen))", false, ""},
        {"* 1 FETCH (UID ../x FLAGS ())", false, ""},
        {"* 1 FETCH (UID 7 FLAGS (\\Seen)", false, ""},
        {"A1 OK FETCH (UID 7 FLAGS ())", false, ""},
        {"* 1 EXISTS", false, ""},
    };
    CIMAPJob job(nullptr, "acct", "job", 0);
    for (const UIDLineCase& c : cases) {
        // A new pointer for each case, so that an entry from an earlier line cannot pass for this
        // one's.
        std::unique_ptr<CEmlUIDMsg> entry;
        EXPECT_EQ(job.ParseUIDLine(c.line, "Sent", entry), c.listed) << c.line;
        if (c.listed) {
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->UID(), c.uid);
            // The folder is the one passed in; the line itself does not name it.
            EXPECT_EQ(entry->Folder(), "Sent");
        }
    }
}

// Writes each call down as one line in told, so the tests can compare the order of the reports as
// well as their content. The two answers can be changed between calls to see how the job reacts.
class IMAPRecordingManager : public CEmailProtClientManager {
public:
    // 1 lets the job keep its folder list, 0 makes it empty the list.
    int folderListAnswer = 1;
    int headersAnswer = 0;
    std::vector<std::string> told;

    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return nullptr; }
    int OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*) override
    {
        return 0;
    }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>&, const char*,
                  const char*) override
    {
        return 0;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    void OnJobError(const char*, const char*, CEmlJob*) override {}
    void OnStepDone(const char*, const char*, CEmlJob*) override {}
    int OnFolderList(const char*, const char*, CEmailFolderList* folders, bool final) override
    {
        // -1 stands for a null list, which differs from an empty one.
        told.push_back("folders " + std::to_string(folders ? folders->Count() : -1) + (final ? " final" : ""));
        return folderListAnswer;
    }
    int OnFolderStatus(const char*, const char*, const char* folder, int64_t exists, int64_t count,
                       int64_t validity) override
    {
        // A number that the answer did not contain is -1. The second one is filled from RECENT in
        // one test text and from UNSEEN in another.
        told.push_back("status " + std::string(folder) + " " + std::to_string(exists) + " " +
                       std::to_string(count) + " " + std::to_string(validity));
        return 0;
    }
    int OnHeadersOfFolder(const char*, const char*, const char* folder, std::vector<IMAPFetchItems>* headers,
                          bool final) override
    {
        // The size is that of everything collected so far, not only of the latest text.
        told.push_back("headers " + std::string(folder) + " " + std::to_string(headers->size()) +
                       (final ? " final" : ""));
        return headersAnswer;
    }
};

TEST(IMAPJobParsers, FolderListsMergeLsubFlagsAndTellTheManagerOnce)
{
    IMAPRecordingManager manager;
    CIMAPJob job(&manager, "acct", "job", 0);
    const std::string first = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" Tr";
    // The return value is the number of bytes used up. The caller has to keep the rest and put it
    // in front of what arrives next, which is why the second call below starts with the whole
    // Trash line.
    const size_t used = job.ParseFolderList(first, true, false);
    EXPECT_EQ(first.substr(used), "* LIST (\\HasNoChildren \\Trash) \"/\" Tr");  // the cut line waits
    EXPECT_TRUE(manager.told.empty());
    job.ParseFolderList("* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n* LSUB () \"/\" inbox\r\nA1 OK\r\n",
                        true, true);
    ASSERT_TRUE(job.folders);
    ASSERT_EQ(job.folders->Count(), 2);
    EXPECT_STREQ(job.folders->At(0)->name.data, "INBOX");
    // 0x100 for the inbox, 0x40 for \HasNoChildren and 0x01 from the LSUB line. "inbox" was
    // matched to "INBOX" without regard to case, so no third folder was added and the first
    // spelling stays.
    EXPECT_EQ(job.folders->At(0)->flags, 0x141);
    EXPECT_EQ(job.folders->At(1)->flags, 0x440);
    // The first, unfinished text was not reported; one call covers both.
    EXPECT_EQ(manager.told, (std::vector<std::string>{"folders 2 final"}));

    manager.folderListAnswer = 0;  // the manager declines: the list is emptied
    job.ParseFolderList("* LIST () \"/\" Other\r\n", true, true);
    EXPECT_EQ(job.folders->Count(), 0);
    job.ParseFolderList("* LSUB () \"/\" Other\r\n", false, true);  // LSUB answers are not told
    // Two in all: the finished list and the declined one.
    EXPECT_EQ(manager.told.size(), 2u);
}

TEST(IMAPJobParsers, UntaggedDataGoesToTheManagerAndHeadersAreKeptAsItAnswers)
{
    IMAPRecordingManager manager;
    CIMAPJob job(&manager, "acct", "job", 0);
    job.selectedFolder.Set(4, "Sent");
    size_t consumed = 0;
    const std::string text = "* 3 EXISTS\r\n* 1 RECENT\r\n* 1 FETCH (UID 4 FLAGS ())\r\n* 2 FET";
    EXPECT_EQ(job.ParseUntagged(text, false, consumed), 0);
    // Parsing stops in front of the line without a line feed, so it can be read again once it is
    // complete.
    EXPECT_EQ(text.substr(consumed), "* 2 FET");
    // The counts are reported before the headers, both under the name of the selected folder.
    EXPECT_EQ(manager.told, (std::vector<std::string>{"status Sent 3 1 -1", "headers Sent 1"}));
    ASSERT_TRUE(job.headers);

    manager.headersAnswer = kEmlKeepHeaders;
    job.ParseUntagged("* 2 FETCH (UID 5 FLAGS ())\r\n", false, consumed);
    ASSERT_TRUE(job.headers);
    // The header of the first call is still there, as the answer 0 did not drop it either before
    // the final text.
    EXPECT_EQ(job.headers->size(), 2u);

    manager.headersAnswer = kEmlNoManager;  // not handled: dropped, and passed back
    EXPECT_EQ(job.ParseUntagged("* OK [UNSEEN 2] x\r\n* 3 FETCH (UID 6 FLAGS ())\r\n", true, consumed),
              kEmlNoManager);
    // All three collected headers are gone once the manager does not handle them.
    EXPECT_FALSE(job.headers);
    EXPECT_EQ(manager.told.back(), "headers Sent 3 final");
    EXPECT_EQ(manager.told[manager.told.size() - 2], "status Sent -1 2 -1");

    // While a message body is being fetched the DATA state reads the answer.
    job.AddOp(std::make_unique<CEmlOp>(kIMAPUid, 1, 1, kIMAPFetch, 0, "(FLAGS body[])", kUIDListEntry));
    // The items are compared without regard to case, since "body[]" is recognised. Nothing is
    // reported or used up, so the text is left whole for the other reader.
    EXPECT_EQ(job.ParseUntagged("* 9 EXISTS\r\n", false, consumed), 0);
    EXPECT_EQ(consumed, 0u);
}

}  // namespace
