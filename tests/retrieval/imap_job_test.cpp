// The IMAP job: the operations its builders add (as golden listings), the
// XML and the reuse of an idling job for new work, APPEND arguments that
// must match the grammar, and fetched messages written as .eml files.
#include "retrieval/imap_caps.h"
#include "retrieval/imap_job.h"

#include "foundation/files/mem_stream.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// One line per operation: verb, steps on success and failure, sub-command,
// value, notify kind and the texts that are set.
std::string OpListing(const CIMAPJob& job)
{
    std::string out;
    for (int32_t i = 0; i < job.OpCount(); ++i) {
        const CEmlOp* op = job.GetOp(i);
        out += std::to_string(op->verb) + " " + std::to_string(op->stepOnSuccess) + " " +
               std::to_string(op->stepOnFailure) + " " + std::to_string(op->subCommand) + " " +
               std::to_string(op->value) + " n" + std::to_string(op->notify);
        // A text that is set but empty still prints as "[]", so the listing tells it apart from
        // one that was never set. The APPEND listings depend on that difference.
        for (const auto* text : {&op->text1, &op->text2, &op->text3})
            if (*text)
                out += " [" + **text + "]";
        out += "\n";
    }
    return out;
}

TEST(IMAPJobBuilders, DownloadOperationsAsGoldenListings)
{
    CIMAPJob keep(nullptr, "acct", "job", 0);
    // Steps count from the operation's own place. SELECT at index 1 fails by 3, the UID list at 2
    // by 2 and the fetch at 3 by 1, so all three land on verb 39 at index 4. On success that
    // operation steps back by 1 to the fetch, which makes the loop over the listed UIDs.
    keep.AddDownloadOps("INBOX", nullptr, 0, true, true);
    EXPECT_EQ(OpListing(keep),
              "2 1 -65535 0 0 n0\n"
              "8 1 3 0 0 n0 [INBOX]\n"
              "26 1 2 23 0 n0 [1:* FLAGS] [<UIDLISTGET>]\n"
              "26 1 1 23 0 n1 [(FLAGS INTERNALDATE BODY[])] [<UIDLISTENTRY>]\n"
              "39 -1 1 0 0 n0\n");

    CIMAPJob remove(nullptr, "acct", "job", 0);
    // Here the fetch asks for BODY[] alone and a store of \Deleted follows it. The loop is one
    // operation longer, so the steps across it grow by one: SELECT fails by 4 instead of 3, and
    // verb 39 goes back by 2. The third argument, 1, comes out as the value of the four operations
    // on the folder.
    remove.AddDownloadOps("Sent", nullptr, 1, false, false);
    remove.AddLogoutOp();
    EXPECT_EQ(OpListing(remove),
              "2 1 -65535 0 0 n0\n"
              "8 1 4 0 1 n0 [Sent]\n"
              "26 1 3 23 1 n0 [1:* FLAGS] [<UIDLISTGET>]\n"
              "26 1 2 23 1 n1 [(BODY[])] [<UIDLISTENTRY>]\n"
              "26 1 1 24 1 n0 [+FLAGS.SILENT (\\Deleted)] [<UIDLISTENTRY>]\n"
              "39 -2 1 0 0 n0\n"
              "21 1 1 0 0 n0\n"
              "7 37 37 0 0 n2\n");

    // A second folder in the same job: no second CAPABILITY; the same
    // folder twice in a row: one SELECT.
    remove.AddSelectOp("Sent", 0, 1, 1, 0, 0);
    remove.AddSelectOp("Archive", 0, 1, 1, 0, 0);
    // The listing above has 8 operations, so the two calls together added one. Had "Sent" been
    // selected again, the count would be 10 and index 8 would hold "Sent".
    EXPECT_EQ(remove.OpCount(), 9);
    EXPECT_EQ(*remove.GetOp(8)->text1, "Archive");

    // With the capabilities known no CAPABILITY is added.
    CIMAPCaps caps;
    CIMAPJob known(nullptr, "acct", "job", 0);
    // It is enough that caps is set; this one has parsed no answer yet. The job holds its address,
    // so caps is declared first and outlives the job.
    known.caps = &caps;
    // One call gives two operations, LSUB before LIST. The notify kind passed in, 2, goes to the
    // LIST, while the LSUB gets 1.
    known.AddListFoldersOps(true, "LIST", "\"\" \"*\"", 2);
    // A null folder name selects INBOX before the two idle operations.
    known.AddIdleOps(nullptr, 0);
    EXPECT_EQ(OpListing(known),
              "16 1 -65535 0 0 n1 [LSUB] [\"\" \"*\"]\n"
              "15 1 -65535 0 0 n2 [LIST] [\"\" \"*\"]\n"
              "8 1 -65535 0 0 n0 [INBOX]\n"
              "27 1 -65535 0 0 n0\n"
              "28 1 -65535 0 0 n0\n");
}

TEST(IMAPJobBuilders, DownloadCreatesTheLocalFolder)
{
    TempFolder base;
    // Neither "samples" nor "imap" exists yet, so the builder has to create the missing parent as
    // well.
    const std::string local = base.Path() + "/samples/imap";
    CIMAPJob job(nullptr, "acct", "job", 0);
    job.AddDownloadOps("INBOX", local.c_str(), 0, false, false);
    EXPECT_TRUE(std::filesystem::is_directory(local));
    // Index 3 is the fetch, after CAPABILITY, SELECT and the UID list. It carries the local folder
    // as its third text.
    EXPECT_EQ(*job.GetOp(3)->text3, local);
}

TEST(IMAPJobBuilders, AppendTakesFlagsAndDateOnlyWhenWellFormed)
{
    CIMAPCaps caps;
    CIMAPJob job(nullptr, "rule", "msg", 0);
    job.caps = &caps;
    // \Recent is taken out of the flags, what remains is put in parentheses, and the date gains
    // its quotes. The message size, 1234, is kept in the sub-command field and therefore prints as
    // the fourth number.
    job.AddAppendOp("Archive", "\\Seen \\Recent", "16-Dec-2026 01:08:05 +0000", 1234,
                    std::make_unique<CMemStream>(), 1);
    // One bad part rejects the whole argument: not even \Seen survives. The operation is still
    // added, with both texts set to empty, so the message is appended without flags or date.
    job.AddAppendOp("INBOX", "\\Seen) DELETE INBOX (", "16-Dec-2026 01:08:05 +0000\r\nA1 LOGOUT", 10,
                    std::make_unique<CMemStream>(), 1);
    // A null folder means INBOX, and null flags and date give the same empty texts as rejected
    // ones.
    job.AddAppendOp(nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(OpListing(job),
              "18 1 1 1234 0 n1 [Archive] [(\\Seen)] [\"16-Dec-2026 01:08:05 +0000\"]\n"
              "18 1 1 10 0 n1 [INBOX] [] []\n"
              "18 1 1 0 0 n0 [INBOX] [] []\n");
    EXPECT_TRUE(job.GetOp(0)->stream);
}

TEST(IMAPJobBuilders, ResetForNextWorkDropsTheIdleToCome)
{
    CIMAPCaps caps;
    CIMAPJob job(nullptr, "rule", "msg", 0);
    job.caps = &caps;
    job.AddAppendOp("INBOX", nullptr, nullptr, 5, nullptr, 1);
    job.AddIdleOps(nullptr, 0);
    // The job now holds APPEND, SELECT, IDLE and the end of IDLE at indexes 0 to 3. With the
    // SELECT current, the reset removes just the last two; the APPEND and the SELECT stay.
    job.SetCurrentOp(1);  // the SELECT before the IDLE
    job.ResetForNextWork();
    EXPECT_EQ(OpListing(job), "18 1 1 5 0 n1 [INBOX] [] []\n8 1 -65535 0 0 n0 [INBOX]\n");

    job.AddOp(std::make_unique<CEmlOp>(kIMAPIdle, 1, 1, 0, 0));
    job.AddOp(std::make_unique<CEmlOp>(kIMAPIdleEnd, 1, 1, 0, 0));
    // Index 2 is the IDLE just added. A reset while it is current empties the whole list and puts
    // currentOp back to 0, unlike the reset before it.
    job.SetCurrentOp(2);
    EXPECT_TRUE(job.IsIdleCurrent());
    job.ResetForNextWork();
    EXPECT_EQ(job.OpCount(), 0);
    EXPECT_EQ(job.currentOp, 0);
    // The folder is still selected: new idle work selects nothing again.
    job.AddIdleOps(nullptr, 0);
    EXPECT_EQ(OpListing(job), "27 1 -65535 0 0 n0\n28 1 -65535 0 0 n0\n");
}

TEST(IMAPJobXML, GoldenTextsWithAndWithoutOperations)
{
    // The angle brackets and the quote in the names are there to be escaped in the XML attributes.
    CIMAPJob job(nullptr, "rule<1>", "job\"2", 0);
    job.endpoint.Set("imap.example", 993, 1);
    job.credentials.Set(4, "user", "secret", 0, nullptr);
    CStr plain;
    // No result has been set yet, so the text has no e and et attributes, and false leaves out the
    // operations and the session's data.
    job.WriteXML(&plain, false);
    EXPECT_STREQ(plain.data,
                 "<job type=\"imap\" accuid=\"rule&lt;1&gt;\" jobuid=\"job&quot;2\" uid=\"0\" s=\"0\" p=\"0\" "
                 "m=\"0\" r=\"0\" rc=\"0\" host=\"imap.example\" port=\"993\" prot=\"1\" ssl=\"1\" u=\"user\" "
                 "l=\"4\"></job>\n");

    CIMAPCaps caps;
    CStr level;
    ASSERT_TRUE(caps.Parse("* CAPABILITY IMAP4rev1 IDLE UIDPLUS\r\nA1 OK\r\n", level));
    job.caps = &caps;
    job.AddSelectOp("Sent", 0, 1, 1, 0, 0);
    job.selectedFolder.Set(4, "Sent");
    // The two names test both directions: "A&-B" is decoded to "A&B" first and escaped to
    // "A&amp;B" only when written. With no manager to decline it, the list stays in the job.
    job.ParseFolderList("* LIST () \"/\" \"A&-B\"\r\n* LIST () \"/\" <x>\r\n", false, true);
    size_t consumed = 0;
    job.ParseUntagged("* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n", false, consumed);
    // The result goes to the job and to its current operation alike, so s, e and et appear twice
    // in the XML below.
    job.SetJobResult(-4, "No such folder", -1);
    CStr full;
    job.WriteXML(&full, true);
    EXPECT_STREQ(full.data,
                 "<job type=\"imap\" accuid=\"rule&lt;1&gt;\" jobuid=\"job&quot;2\" uid=\"0\" s=\"-1\" p=\"0\" "
                 "m=\"0\" r=\"0\" rc=\"0\" e=\"-4\" et=\"No such folder\" host=\"imap.example\" port=\"993\" "
                 "prot=\"1\" ssl=\"1\" u=\"user\" l=\"4\"><ops count=\"1\">\n"
                 "<op  v=\"8\" s=\"-1\" e=\"-4\" et=\"No such folder\" />\n</ops>\n"
                 "<select>Sent</select><caps>IDLE,UIDPLUS</caps><folders>A&amp;B,&lt;x&gt;,</folders>"
                 "<headers>UID,4,FLAGS,(\\Seen)\n</headers></job>\n");
    EXPECT_EQ(std::string(full.data).find("secret"), std::string::npos);
    EXPECT_STREQ(level.data, "IMAP4rev1");

    CStr debug;
    job.AppendDebugText(&debug, false);
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix. The debug text shows names as they are, without XML escapes.
    EXPECT_EQ(std::string(debug.data).rfind("Acc:rule<1> Job:job\"2 ", 0), 0u) << debug.data;
    EXPECT_NE(std::string(debug.data).find("A&B,<x>,UID,4,FLAGS,(\\Seen)\n"), std::string::npos) << debug.data;
    EXPECT_EQ(std::string(debug.data).find("secret"), std::string::npos);
}

TEST(IMAPCaps, ReadsCapabilityAnswersAndResponseCodes)
{
    CIMAPCaps caps;
    CStr level;
    EXPECT_FALSE(caps.Parse("* OK ready\r\n", level));
    ASSERT_TRUE(caps.Parse("* OK [CAPABILITY IMAP4rev1 SASL-IR STARTTLS AUTH=PLAIN] Dovecot ready.\r\n", level));
    EXPECT_STREQ(level.data, "IMAP4rev1");
    // The three are SASL-IR, STARTTLS and AUTH=PLAIN. IMAP4rev1 goes to level instead of being
    // counted, and the words after the closing bracket are not capabilities.
    EXPECT_EQ(caps.count, 3);
    EXPECT_TRUE(caps.Has("starttls"));
    EXPECT_FALSE(caps.Has("IDLE"));
    ASSERT_TRUE(caps.Parse("* CAPABILITY IMAP4rev1 IDLE\r\n", level));
    EXPECT_EQ(caps.count, 1);  // replaced
    EXPECT_TRUE(caps.Has("IDLE"));
}

TEST(IMAPJobStore, FetchedMessagesBecomeEmlFilesNamedBySubjectAndUID)
{
    TempFolder folder;
    CIMAPJob job(nullptr, "acct", "job", 0);
    CEmlOp op(kIMAPUid, 1, 1, kIMAPFetch, 0, "(BODY[])", kUIDListEntry, (folder.Path() + "/out").c_str());
    // The operation is built by hand here, without AddDownloadOps, so the test has to create the
    // folder itself.
    std::filesystem::create_directories(folder.Path() + "/out");
    const CEmlUIDMsg entry("", "1", "42");

    auto stream = std::make_unique<CMemStream>();
    const std::string message = "Subject: =?UTF-8?B?w5xiZXIgLi4vZXRj?=\r\nFrom: a@b.example\r\n\r\nBody\r\n";
    stream->Write(static_cast<int32_t>(message.size()), message.data());
    // StoreFetchedMessage is given the stream as a named pointer to the base class, hence the move
    // out of the CMemStream pointer.
    std::unique_ptr<CStream> taken = std::move(stream);
    // The flags and the date pass through the same checks as for APPEND: \Recent is dropped, and
    // the date is written without its quotes.
    ASSERT_TRUE(job.StoreFetchedMessage(op, entry, taken, "\\Seen \\Recent", "\"16-Dec-2026 01:08:05 +0000\"",
                                        false));
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder.Path() + "/out"))
        names.push_back(file.path().filename().string());
    // One entry also shows that the separator in the decoded subject led to no subfolder.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "__ber .._etc_42.eml");  // no path separator, no 8-bit byte
    const std::string written = TempFolder::ReadPath(folder.Path() + "/out/" + names[0]);
    EXPECT_NE(written.find("X-TWK-IMAPFlags: \\Seen\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("X-TWK-IMAPDate: 16-Dec-2026 01:08:05 +0000\r\n"), std::string::npos) << written;
    // The added header lines must go above the blank line, which still has to stand directly
    // before the body.
    EXPECT_NE(written.find("\r\n\r\nBody\r\n"), std::string::npos);

    // Without a subject "IMAPMSG"; malformed flags and date are left out.
    std::unique_ptr<CStream> bare = std::make_unique<CMemStream>();
    // 13 bytes: 7 for "From: x", 4 for the two line ends, 2 for "B" and its line feed.
    bare->Write(13, "From: x\r\n\r\nB\n");
    // The line break inside the flags would start a header line of its own if it were copied, so
    // the flags are refused whole, including \Seen.
    ASSERT_TRUE(job.StoreFetchedMessage(op, CEmlUIDMsg("", "2", "43"), bare, "\\Seen\r\nX-Evil: 1", "yesterday",
                                        false));
    const std::string other = TempFolder::ReadPath(folder.Path() + "/out/IMAPMSG_43.eml");
    EXPECT_EQ(other.find("X-TWK-"), std::string::npos) << other;
    EXPECT_EQ(other.find("X-Evil"), std::string::npos) << other;
}

}  // namespace
