// The message file of an e-mail: the raw message, the envelope after it,
// writing and loading both, and the envelope checked by xmllint against
// its schema.
#include "message/email.h"
#include "message/store_email.h"
#include "foundation/files/file_stream.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/build_paths.h"

#include "tests/support/message/email_samples.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Builds messages in memory, writes them as message files, loads them back and compares fields and
// serialised text. A file starts with a 16-byte type mark and a ten-character length padded with
// blanks, so the raw message begins at offset 26 and the XML envelope follows it directly. Edits
// live in the envelope while the raw bytes stay as received, and loading lays the one over the
// other. Other tests rewrite envelopes in place, or feed cut, foreign and malformed files to the
// loader. This sample is 147 bytes long, and several offsets below are derived from its size.
const std::string kRaw =
    "Message-ID: <m1@example.net>\r\n"
    "From: Alice <alice@example.net>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Report\r\n"
    "Date: Tue, 3 Jun 2008 11:22:33 +0000\r\n"
    "\r\n"
    "Body\r\n";

// Takes everything from the first "<twkml>" to the end of the file. The upper-case mark at the
// start of the file does not match, but a raw message containing that tag would move the cut, so
// samples must not hold it. Without an envelope the result is empty.
std::string EnvelopeOf(const std::string& file)
{
    const size_t at = file.find("<twkml>");
    return at == std::string::npos ? "" : file.substr(at);
}

// A stored message carrying a bit of everything the envelope holds.
std::unique_ptr<CStoreEmail> FullMessage()
{
    // Many values carry '<', '&', quotes or control characters on purpose, since they must be
    // escaped in XML and come back unchanged. Several tests rely on the recipients, results and
    // meta values set here, so a change must be followed there.
    auto email = std::make_unique<CStoreEmail>();
    AttachRaw(*email, kRaw);
    email->SetUID("id-1");
    email->SetHelo("helo<&>.example", 1212492000);
    email->clientIP.Set(9, "192.0.2.1");
    email->SetSender("\"Sender <&> Name\" <sender@example.net>");
    email->SetFrom("\"Quote \\\" & <Name>\" <alice@example.net>");
    // Added in the opposite order to the one expected after loading, so that the sort by domain
    // shows: a.example comes before example.org.
    email->envelope.AddRecipient("b<&>b@example.org");
    email->envelope.AddRecipient("carol@a.example");
    // Tab, CR and LF test more than the markup characters do: an XML reader turns them into blanks
    // when they stand literally in an attribute value, so they survive only as character
    // references.
    email->SetMeta("zeta", "last<&>\"'\t\r\n");
    email->SetMeta("alpha", "caf\xE9");
    email->SetMeta("empty", nullptr);
    email->subjectField.Set("New <subject> & more");
    email->messageIdField.Set("changed@example.net");
    email->direction = 9;
    email->emailType = 3;
    email->retryCount = 2;
    email->lastRetryTime = 1212490000;
    // One result for each of four statuses, with and without an error text, because the envelope
    // keeps only two of them.
    email->results.emplace_back("ok@example.org", nullptr, kRecipientDelivered);
    email->results.emplace_back("bad@example.org", "550 <no> & \"such\"", kRecipientFailed);
    email->results.emplace_back("gone@example.org", nullptr, kRecipientGivenUp);
    email->results.emplace_back("later@example.org", nullptr, kRecipientDeferred);
    return email;
}

TEST(EmailEnvelopeTest, RoundTripKeepsEveryField)
{
    auto email = FullMessage();
    const std::string file = WrittenFile(*email);
    // 26 is the 16-byte mark plus the ten-character length. The seven blanks written out here fit
    // only a three-digit size, as with 147, so a raw sample of 1000 bytes or more would need one
    // fewer.
    ASSERT_EQ(file.substr(0, 26), "TWKML100EMAIL   " + std::string("       ") + std::to_string(kRaw.size()));
    ASSERT_EQ(file.substr(26, kRaw.size()), kRaw);

    auto loaded = LoadedFrom<CStoreEmail>(file);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->envelopeDamaged);
    // Filling the fields from the envelope must not count as an edit, otherwise a message just
    // loaded would look as if it needed saving.
    EXPECT_EQ(loaded->modified, 0);
    EXPECT_STREQ(loaded->GetName(), "id-1");
    EXPECT_STREQ(loaded->envelope.GetHelo(), "helo<&>.example");
    EXPECT_STREQ(loaded->clientIP.data, "192.0.2.1");
    EXPECT_EQ(loaded->envelope.GetReceivedTime(), 1212492000);
    EXPECT_STREQ(loaded->envelope.GetSender()->GetAddress(), "sender@example.net");
    EXPECT_STREQ(loaded->envelope.GetSender()->GetDisplayName(), "Sender <&> Name");
    EXPECT_STREQ(loaded->fromField.GetAddress(), "alice@example.net");
    EXPECT_STREQ(loaded->fromField.Get()->GetDisplayName(), "Quote \" & <Name>");
    EXPECT_STREQ(loaded->subjectField.Get(), "New <subject> & more");
    EXPECT_STREQ(loaded->messageIdField.Get(), "changed@example.net");
    EXPECT_TRUE(loaded->messageIdField.Changed());
    // Recipients come back sorted by domain.
    ASSERT_EQ(loaded->envelope.GetRecipientCount(), 2);
    EXPECT_STREQ(loaded->envelope.GetRecipient(0), "carol@a.example");
    EXPECT_STREQ(loaded->envelope.GetRecipient(1), "b<&>b@example.org");
    // Meta values in the order of first setting, bytes above '~' intact.
    ASSERT_EQ(loaded->metaValues.Values().size(), 3u);
    EXPECT_EQ(loaded->metaValues.Values()[0].name, "zeta");
    EXPECT_STREQ(loaded->metaValues.Get("zeta"), "last<&>\"'\t\r\n");
    EXPECT_STREQ(loaded->metaValues.Get("alpha"), "caf\xE9");
    // The entry itself survives, as the count of three shows. TextOr lets its value come back as
    // either null or an empty string.
    EXPECT_EQ(TextOr(loaded->metaValues.Get("empty"), ""), "");
    EXPECT_EQ(loaded->direction, 9);
    EXPECT_EQ(loaded->emailType, 3);
    EXPECT_EQ(loaded->retryCount, 2);
    EXPECT_EQ(loaded->lastRetryTime, 1212490000);
    // Delivered and failed results survive; given up and deferred do not.
    ASSERT_EQ(loaded->results.size(), 2u);
    EXPECT_EQ(loaded->results[0].status, kRecipientDelivered);
    EXPECT_EQ(*loaded->results[0].address, "ok@example.org");
    EXPECT_EQ(loaded->results[1].status, kRecipientFailed);
    EXPECT_EQ(*loaded->results[1].error, "550 <no> & \"such\"");
    // The serialised message is the same before and after.
    EXPECT_EQ(Serialised(*loaded), Serialised(*email));
}

TEST(EmailEnvelopeTest, EnvelopeIsValidForItsSchema)
{
    TempFolder folder;
    const std::string schema = SourcePath("/tests/message/data/envelope/envelope.xsd");
    std::vector<std::string> files;
    // Three different shapes go to the schema: a message with many fields set, one just created
    // without any raw data, and a multipart with a part taken out.
    files.push_back(folder.Write("full.xml", EnvelopeOf(WrittenFile(*FullMessage()))));
    CEmail created;
    created.Create(nullptr, nullptr, 0);
    files.push_back(folder.Write("created.xml", EnvelopeOf(WrittenFile(created))));
    CEmail multipart;
    AttachRaw(multipart,
              "Content-Type: multipart/mixed; boundary=\"b\"\r\nSubject: s\r\n\r\n--b\r\n\r\none\r\n--b\r\n"
              "Content-Type: text/html\r\n\r\n<p>two</p>\r\n--b--\r\n");
    // The results of this call and of GetNextPart are dropped. They are made for the state they
    // leave in the message, so they must come before WrittenFile takes the envelope.
    multipart.subjectField.Get();
    multipart.GetFirstPart(0)->SetActive(0);
    multipart.GetNextPart(multipart.GetFirstPart(0), 0);
    multipart.SetHeader("X-Note:", "a \"quoted\" <value>");
    files.push_back(folder.Write("multipart.xml", EnvelopeOf(WrittenFile(multipart))));
    for (const std::string& file : files) {
        // xmllint exits with 0 only when the file is well formed and fits the schema. On failure
        // its output and the envelope are printed.
        ToolResult run = RunTool({"xmllint", "--noout", "--schema", schema, file});
        EXPECT_EQ(run.exitCode, 0) << file << "\n" << run.output << "\n" << TempFolder::ReadPath(file);
    }
}

TEST(EmailEnvelopeTest, SavedStateAndEditsComeBack)
{
    // To saved in the envelope replaces the raw To: line after loading.
    CEmail email;
    AttachRaw(email, kRaw);
    email.SetUID("x");
    email.toField.Clear();
    email.ccField.Clear();
    email.toField.AddText("Carol <carol@example.org>");
    email.toField.SetChanged();
    email.SetHeader("X-Tag:", "tagged");
    auto loaded = LoadedFrom(WrittenFile(email));
    ASSERT_TRUE(loaded);
    const std::string text = Serialised(*loaded);
    EXPECT_NE(text.find("To: \"Carol\" <carol@example.org>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("bob@example.org"), std::string::npos) << text;
    // The blank line and "Body" are part of the searched text, which proves that the added field
    // is the last of the header and still inside it.
    EXPECT_NE(text.find("X-Tag: tagged\r\n\r\nBody"), std::string::npos) << text;
    // A Message-ID never changed writes no mid.
    EXPECT_EQ(EnvelopeOf(WrittenFile(*loaded)).find("<mid>"), std::string::npos);

    // A Cc: whose only address was removed stays empty after loading.
    CEmail withCc;
    AttachRaw(withCc, "From: a@example.org\r\nTo: b@example.org\r\nCc: Rival <c@example.com>\r\n\r\nBody\r\n");
    withCc.SetUID("c");
    ASSERT_TRUE(withCc.RemoveCc("c@example.com"));
    auto uncopied = LoadedFrom(WrittenFile(withCc));
    ASSERT_TRUE(uncopied);
    // An emptied field must be stored as empty. Were it merely left out of the envelope, loading
    // would read the raw Cc: line again and bring the removed address back.
    EXPECT_EQ(uncopied->ccField.GetCount(), 0);
    const std::string withoutCc = Serialised(*uncopied);
    EXPECT_EQ(withoutCc.find("c@example.com"), std::string::npos) << withoutCc;
    EXPECT_NE(withoutCc.find("To: b@example.org\r\n"), std::string::npos) << withoutCc;

    // A multipart whose first part was removed stays without it.
    CEmail multipart;
    AttachRaw(multipart,
              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n");
    multipart.GetFirstPart(0)->SetActive(0);
    auto reloaded = LoadedFrom(WrittenFile(multipart));
    ASSERT_TRUE(reloaded);
    const std::string parts = Serialised(*reloaded);
    // Searching for "one" works because no header or boundary of this sample contains those
    // letters.
    EXPECT_EQ(parts.find("one"), std::string::npos) << parts;
    EXPECT_NE(parts.find("two"), std::string::npos) << parts;
}

// A received message keeps every field of the sender as it came, repeated
// ones too, through the store and back; the origin fields this server adds
// stand on top, above the sender's own fields of the same names.
TEST(EmailEnvelopeTest, ReceivedFieldsStayAsTheyCameBelowTheAddedOnes)
{
    const std::string raw =
        "Return-Path: <ann@example.net>\r\n"
        "X-Sender: desk@example.net\r\n"
        "Return-Path: <desk@example.net>\r\n"
        "From: ann@example.net\r\n"
        "Message-ID: <r1@example.net>\r\n"
        "Subject: Twice\r\n"
        "Subject: Twice again\r\n"
        "\r\n"
        "Body\r\n";
    CEmail email;
    AttachRaw(email, raw);
    email.SetUID("r");
    // Where a field lands depends on its name: X-Originating-IP and X-Sender go above the received
    // header, X-Tag below it. The sender's own X-Sender line is not replaced.
    email.SetHeader("X-Originating-IP:", "192.0.2.7");
    email.SetHeader("X-Sender:", "ann@example.net");
    email.SetHeader("X-Tag:", "tagged");
    // The cut keeps the header up to and including the CRLF of its last line but not the blank
    // line, so X-Tag can be set in between.
    const std::string expected = "X-Originating-IP: 192.0.2.7\r\nX-Sender: ann@example.net\r\n" +
                                 raw.substr(0, raw.find("\r\n\r\n") + 2) + "X-Tag: tagged\r\n\r\nBody\r\n";
    EXPECT_EQ(Serialised(email), expected);
    auto loaded = LoadedFrom(WrittenFile(email));
    ASSERT_TRUE(loaded);
    // Of the two Return-Path lines the first one counts.
    EXPECT_STREQ(loaded->traceFields.GetReturnPath(), "ann@example.net");
    EXPECT_EQ(Serialised(*loaded), expected);
    // A second round through the store shows that the added fields are not put on top once more
    // with each save.
    auto again = LoadedFrom(WrittenFile(*loaded));
    ASSERT_TRUE(again);
    EXPECT_EQ(Serialised(*again), expected);
}

TEST(EmailEnvelopeTest, RewriteCutsTheOlderLongerEnvelope)
{
    auto email = FullMessage();
    CMemStream file;
    // Asks for the raw message to be written too. The first WriteTo clears the request, so the
    // second one, on the same stream, replaces just the envelope behind the raw bytes.
    email->SetContentWrite(1);
    ASSERT_EQ(email->WriteTo(&file, -1), 1);
    // Taken before the envelope shrinks. The stream must end up shorter than this, since bytes
    // left over from the old envelope would follow the new closing tag.
    const int32_t longer = file.buffer.length;
    email->envelope.RemoveRecipient(0);
    email->results.clear();
    ASSERT_EQ(email->WriteTo(&file, -1), 1);  // content write is clear now: envelope only
    const std::string bytes(file.buffer.data, file.buffer.length);
    EXPECT_LT(file.buffer.length, longer);
    EXPECT_EQ(bytes.substr(26, kRaw.size()), kRaw);
    // "</twkml>" has eight characters, so a first match at size minus 8 means that it occurs once
    // and ends the file.
    EXPECT_EQ(bytes.find("</twkml>"), bytes.size() - 8);
    EXPECT_EQ(bytes.find("<twkml>"), bytes.rfind("<twkml>"));

    // A stream that holds no message file is not rewritten.
    CMemStream other;
    // Exactly 20 bytes with the right first eight but another type name. WriteTo has to refuse it
    // and leave the length alone.
    other.Write(20, "TWKML100NOTEMAIL0000");
    EXPECT_EQ(email->WriteTo(&other, -1), 0);
    EXPECT_EQ(other.buffer.length, 20);
}

TEST(EmailEnvelopeTest, TruncationMarkerCountsInTheLength)
{
    CEmail email;
    const std::string big(300 * 1024, 'x');
    AttachRaw(email, "Subject: big\r\n\r\n" + big);
    email.SetUID("big");
    // The limit counts raw bytes, header included: of the 102400 kept, 16 are the Subject line and
    // the blank line, the rest is body.
    const std::string file = WrittenFile(email, 100 * 1024);
    const std::string marker = "\r\n<!--Content Truncated-->\r\n";
    ASSERT_EQ(marker.size(), 28u);
    // The stored length must cover the marker as well: 102400 + 28 = 102428. The loader finds the
    // envelope through this number, at 26 + 102428, so a length without the marker would point
    // into the middle of the data. stol skips the padding blanks.
    EXPECT_EQ(std::stol(file.substr(16, 10)), 100 * 1024 + 28);
    EXPECT_EQ(file.substr(26 + 100 * 1024, 28), marker);
    EXPECT_EQ(file.substr(26 + 100 * 1024 + 28, 7), "<twkml>");
}

TEST(EmailEnvelopeTest, IncompleteFilesAreRefused)
{
    const std::string whole = WrittenFile(*FullMessage());
    // Cut inside the raw message, or still carrying the placeholder length.
    EXPECT_FALSE(LoadedFrom(whole.substr(0, 40)));
    // 20 bytes end inside the length field, after four of its ten characters.
    EXPECT_FALSE(LoadedFrom(whole.substr(0, 20)));
    EXPECT_FALSE(LoadedFrom("TWKML100EMAIL   LLLLLLLLLL" + kRaw));
    // Only the type name differs here; the length and all that follows are those of a good file.
    EXPECT_FALSE(LoadedFrom("TWKML100TEXT    " + whole.substr(16)));
    CEmail attached;
    // AttachData takes the stream over even when it fails: it returns 0 and sets the caller's
    // pointer to null, so the caller must not free the stream afterwards.
    CStream* cut = MemoryStreamOf(whole.substr(0, 40)).release();
    EXPECT_EQ(attached.AttachData(&cut), 0);
    EXPECT_EQ(cut, nullptr);

    // Cut inside the envelope: the raw message loads, the damage is known.
    auto damaged = LoadedFrom(whole.substr(0, whole.size() - 30));
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->envelopeDamaged);
    // A damaged envelope is dropped as a whole. No recipient is taken from its readable part, and
    // the subject is again the raw "Report", not the edited one.
    EXPECT_EQ(damaged->envelope.GetRecipientCount(), 0);
    EXPECT_STREQ(damaged->subjectField.Get(), "Report");
}

TEST(EmailEnvelopeTest, MissingEnvelopeGivesAnIdFromTheAddresses)
{
    auto loaded = LoadedFrom(MessageFileBytes(kRaw));
    ASSERT_TRUE(loaded);
    const std::string id = loaded->GetName();
    // rfind with position 0 looks for the text at the very start only. The id begins with the
    // sender's address, '@' and '.' turned into '_'.
    EXPECT_EQ(id.rfind("alice_example_net", 0), 0u) << id;
    EXPECT_EQ(id.find_first_of("@.<>"), std::string::npos) << id;
}

TEST(EmailEnvelopeTest, OutsideEntitiesAndIncludesAreNeverHonoured)
{
    TempFolder folder;
    // The file really exists and can be read, so the absence of its text later means that neither
    // the entity nor the include was followed, not that the path was wrong.
    const std::string secret = folder.Write("secret.txt", "SECRET");
    const std::string envelope = "<!DOCTYPE twkml [<!ENTITY x SYSTEM \"file://" + secret +
                                 "\">]><twkml><type>email</type><uid>&x;</uid>"
                                 "<xmlinclude file=\"" + secret + "\"/><emailtype>0</emailtype><emaildir>0</emaildir></twkml>";
    auto loaded = LoadedFrom(MessageFileBytes(kRaw, envelope));
    // The load itself succeeds; only the outside content is left out.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::string(loaded->GetName()).find("SECRET"), std::string::npos);
    EXPECT_EQ(Serialised(*loaded).find("SECRET"), std::string::npos);
}

TEST(EmailEnvelopeTest, SaveToSourceRewritesTheEnvelopeInPlace)
{
    // The file as it is before the save: data only (a message just
    // received), a longer envelope than the new one, a shorter one.
    auto full = FullMessage();
    auto bare = std::make_unique<CStoreEmail>();
    AttachRaw(*bare, kRaw);
    bare->SetUID("id-1");
    // The first 26 + 147 = 173 bytes, that is the mark, the length and the raw message without any
    // envelope.
    const std::string received = WrittenFile(*full).substr(0, 26 + kRaw.size());
    const struct {
        const char* name;
        std::string before;
    } cases[] = {{"data only", received}, {"longer envelope", WrittenFile(*full)}, {"shorter envelope", WrittenFile(*bare)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.Write("m.twml", c.before);
        auto stream = std::make_unique<CFileStream>();
        ASSERT_EQ(stream->Open(path.c_str(), kOpenReadWriteCreate), kStreamOk);
        // Load takes a pointer to the stream pointer, so ownership leaves the unique_ptr first.
        CStream* raw = stream.release();
        CStoreEmail email;
        ASSERT_EQ(email.Load(&raw), 1);
        email.SetUID("id-1");
        email.results.clear();
        email.SetMeta("zeta", nullptr);
        email.SetMeta("added", "1");
        EXPECT_EQ(email.SaveToSource(), kEmailOk);
        // After the save the message has let go of its source, and the file is then read back
        // through its path.
        EXPECT_FALSE(email.dataSource);
        const std::string after = TempFolder::ReadPath(path);
        EXPECT_EQ(after.substr(26, kRaw.size()), kRaw);
        // Nothing of what was there before follows the new envelope.
        EXPECT_EQ(after.rfind("</twkml>"), after.size() - 8);
        // With the check above, the first and the last closing tag are the same one, at the very
        // end, whichever length the old envelope had.
        EXPECT_EQ(after.find("</twkml>"), after.size() - 8);
        auto reloaded = LoadedFrom<CStoreEmail>(after);
        ASSERT_TRUE(reloaded);
        EXPECT_FALSE(reloaded->envelopeDamaged);
        EXPECT_STREQ(reloaded->metaValues.Get("added"), "1");
        EXPECT_TRUE(reloaded->results.empty());
    }
}

TEST(EmailEnvelopeTest, CreatedMessageStoresAndReloads)
{
    CEmail email;
    ASSERT_EQ(email.Create(nullptr, "example.org", 1212492153), kEmailOk);
    email.subjectField.Set("fresh");
    email.SetFrom("me@example.org");
    email.envelope.AddRecipient("you@example.com");
    const std::string file = WrittenFile(email);
    // A created message has no raw data, so the length is nine blanks and a 0, and the subject,
    // sender and date that come back can only stem from the envelope.
    EXPECT_EQ(file.substr(16, 10), "         0");
    auto loaded = LoadedFrom(file);
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(loaded->GetName(), email.GetName());
    EXPECT_EQ(loaded->GetDate(false), 1212492153);
    EXPECT_STREQ(loaded->subjectField.Get(), "fresh");
    EXPECT_EQ(Serialised(*loaded), Serialised(email));
}

}  // namespace

namespace {

// Envelopes the fuzz harness found faults with: each loads, serialises and
// writes a well-formed envelope again.
TEST(EmailEnvelopeTest, HostileEnvelopesLoadSafely)
{
    // The second and third give 2^63 - 1 as pointer or length: adding the other value, 4, would
    // overflow a signed 64-bit sum, so a range check must not rely on that addition. The others
    // bring empty ranges, dates far out of range, a meta value without a name, empty address lists
    // and a list where one number is usual.
    const char* envelopes[] = {
        "<twkml><headers pointer=\"0\" length=\"0\"><field pointer=\"0\" length=\"0\"/></headers></twkml>",
        "<twkml><subject pointer=\"9223372036854775807\" length=\"4\"/></twkml>",
        "<twkml><subject pointer=\"4\" length=\"9223372036854775807\"/></twkml>",
        "<twkml><date>9223372036854775807</date><recvdate>99999999999999</recvdate></twkml>",
        "<twkml><meta value=\"no name\"/><to></to><rcptto></rcptto><emaildir>1,0,0,0</emaildir></twkml>",
    };
    for (const char* envelope : envelopes) {
        SCOPED_TRACE(envelope);
        auto loaded = LoadedFrom<CStoreEmail>(MessageFileBytes(kRaw, envelope));
        ASSERT_TRUE(loaded);
        const std::string text = Serialised(*loaded);
        EXPECT_NE(text.find("Body\r\n"), std::string::npos);
        // A date that cannot be used must not leave a Date: line without a value.
        EXPECT_EQ(text.find("Date: \r\n"), std::string::npos);
        auto again = LoadedFrom<CStoreEmail>(WrittenFile(*loaded));
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->envelopeDamaged);
    }
}

}  // namespace

TEST(EmailEnvelopeTest, AddRecipientsKeepsEachAddressOnceInOrder)
{
    CEmail email;
    // Already present before the list arrives, so the list is compared with the earlier recipients
    // as well as with itself.
    email.envelope.AddRecipient("Ann@Example.org");
    auto list = std::make_unique<CSZList>(4);
    for (const char* text : {"bob@example.org", "ann@example.ORG", "", "carl@example.org", "BOB@example.org"})
        list->AddCopy(text);
    // The list is handed over by move and is null here afterwards.
    email.AddRecipients(std::move(list));
    ASSERT_EQ(email.envelope.GetRecipientCount(), 3);
    EXPECT_STREQ(email.envelope.GetRecipient(0), "Ann@Example.org");
    EXPECT_STREQ(email.envelope.GetRecipient(1), "bob@example.org");
    EXPECT_STREQ(email.envelope.GetRecipient(2), "carl@example.org");
}
