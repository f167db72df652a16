// Importing plain messages: the unique id, the envelope rebuilt from the
// headers, and the trust mark.
#include "foundation/codecs/base64.h"
#include "message/email.h"

#include "tests/support/message/email_samples.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Imports raw text as a new message and checks the name it gets, the envelope rebuilt from its
// headers, its trust mark and the bytes it stores. Imported feeds the text through a memory
// stream, and the tests then read the message directly or write it to a memory file and look at or
// reload the result. The default time and size are fixed because both become part of the name. A
// failed import is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value, so the message is returned even then.
std::unique_ptr<CEmail> Imported(const std::string& raw, int64_t time = 0x1234, int64_t size = 0x99)
{
    auto email = std::make_unique<CEmail>();
    std::unique_ptr<CStream> stream = MemoryStreamOf(raw);
    EXPECT_EQ(email->ImportRaw(time, size, stream), 1);
    return email;
}

// The name must be free of the base64 signs + / =, of dots, spaces and line breaks, and of address
// characters. A failed ASSERT leaves only this helper, not the calling test.
void ExpectSafeId(const char* id)
{
    ASSERT_TRUE(id);
    EXPECT_GT(std::strlen(id), 0u);
    EXPECT_EQ(std::string(id).find_first_of("+/=.\r\n @<>"), std::string::npos) << id;
}

TEST(EmailImportTest, SameMessageTwiceGivesTwoIdsFromItsMessageId)
{
    const std::string raw = "Message-ID: <same@example.net>\r\nFrom: a@example.net\r\nTo: b@example.org\r\n\r\nbody\r\n";
    auto first = Imported(raw);
    auto second = Imported(raw);
    ExpectSafeId(first->GetName());
    ExpectSafeId(second->GetName());
    EXPECT_STRNE(first->GetName(), second->GetName());
    // The base text "1234" "99" " _same_example_net" ... encodes alike at the start.
    const std::string a = first->GetName();
    const std::string b = second->GetName();
    // Four base64 characters carry three bytes, so 24 characters cover the first 18 bytes, "123499
    // _same_examp". They lie wholly in the fixed part, and the names differ only further on.
    EXPECT_EQ(a.substr(0, 24), b.substr(0, 24));
    CStr expected;
    // 1234 and 99 are the default time and size in hexadecimal; the @ and the dot of the
    // Message-ID appear as underscores.
    Base64Encode("123499 _same_example_net", expected, 0);
    EXPECT_EQ(a.substr(0, 24), std::string(expected.data, 24)) << a;
    EXPECT_STREQ(first->metaValues.Get("trust"), "untrusted");
    EXPECT_EQ(first->contentWrite, 1);
    EXPECT_EQ(first->modified, 1);
    EXPECT_GT(first->envelope.GetReceivedTime(), 0);
}

TEST(EmailImportTest, LongMessageIdKeepsCounterAndTime)
{
    const std::string longId(200, 'q');
    auto email = Imported("Message-ID: <" + longId + "@x.org>\r\n\r\nb\r\n");
    ExpectSafeId(email->GetName());
    // 64 base bytes plus the counter and the time, base64 with line breaks
    // turned into zeros: more than 64 * 4 / 3 characters, fewer than 200.
    const size_t length = std::strlen(email->GetName());
    EXPECT_GT(length, 90u);
    // An uncut id of over 200 bytes would need more than 266 characters, so this bound shows that
    // the base was shortened.
    EXPECT_LT(length, 130u);
}

TEST(EmailImportTest, RecipientsComeFromTraceHeadersElseToAndCc)
{
    auto traced = Imported(
        "Received: from a by b for <bad; Tue, 3 Jun 2008 10:00:00 +0000\r\n"
        "Received: from a by b for good@example.org; Tue, 3 Jun 2008 10:00:00 +0000\r\n"
        "X-Apparently-To: sfkolm-app@example.org\r\n"
        "Delivered-To: Deliv@Example.org\r\n"
        "Delivered-To: deliv@example.org\r\n"
        "To: to@example.org\r\n\r\nb\r\n");
    // The unclosed <bad is skipped, "sfkolm-" is cut from the X-Apparently-To address, and the
    // second Delivered-To repeats the first apart from case. That leaves three, and To is not
    // consulted once trace headers have named a recipient.
    ASSERT_EQ(traced->envelope.GetRecipientCount(), 3);
    EXPECT_STREQ(traced->envelope.GetRecipient(0), "good@example.org");
    EXPECT_STREQ(traced->envelope.GetRecipient(1), "app@example.org");
    EXPECT_STREQ(traced->envelope.GetRecipient(2), "Deliv@Example.org");

    auto plain = Imported("From: s@example.net\r\nTo: a@example.org, b@example.org\r\nCc: c@example.org\r\n\r\nb\r\n");
    // Without trace headers To is taken first, then Cc, and the sender comes from From.
    ASSERT_EQ(plain->envelope.GetRecipientCount(), 3);
    EXPECT_STREQ(plain->envelope.GetRecipient(0), "a@example.org");
    EXPECT_STREQ(plain->envelope.GetRecipient(2), "c@example.org");
    EXPECT_STREQ(plain->envelope.GetSender()->GetAddress(), "s@example.net");
}

// X-Sender wins over From when both are present.
TEST(EmailImportTest, SenderPrefersXSender)
{
    auto email = Imported("X-Sender: real@example.net\r\nFrom: shown@example.net\r\n\r\nb\r\n");
    EXPECT_STREQ(email->envelope.GetSender()->GetAddress(), "real@example.net");
}

TEST(EmailImportTest, MessageWithoutHeadersStillGetsAnId)
{
    auto email = Imported("just a body without any header\r\n", 0, 0);
    ExpectSafeId(email->GetName());
    EXPECT_EQ(email->envelope.GetRecipientCount(), 0);
    auto empty = std::make_unique<CEmail>();
    // A null stream still imports successfully, as a message without content that has a usable
    // name.
    std::unique_ptr<CStream> none;
    EXPECT_EQ(empty->ImportRaw(0, 0, none), 1);
    ExpectSafeId(empty->GetName());
}

TEST(EmailImportTest, ImportedMessageStoresWholeAndReloads)
{
    const std::string raw = "Message-ID: <r@x.org>\r\nTo: a@example.org\r\nSubject: imported\r\n\r\nbody\r\n";
    auto email = Imported(raw);
    CMemStream file;
    ASSERT_EQ(email->WriteTo(&file, -1), 1);
    const std::string bytes(file.buffer.data, file.buffer.length);
    // The message text starts 26 bytes into the stored file and must be there unchanged.
    EXPECT_EQ(bytes.substr(26, raw.size()), raw);
    auto loaded = LoadedFrom(bytes);
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(loaded->GetName(), email->GetName());
    EXPECT_STREQ(loaded->metaValues.Get("trust"), "untrusted");
    // The recipient taken from To at import is stored with the message, so the envelope comes back
    // on loading.
    EXPECT_EQ(loaded->envelope.GetRecipientCount(), 1);
}

// A message from a file with LF line ends is stored as a mail server stores
// what it receives: every bare LF becomes CR LF, once; CR LF stays.
TEST(EmailImportTest, BareLineFeedsBecomeCRLFOnce)
{
    // The cases cover a folded line, mixed line ends, pure CR LF and a text without a final break,
    // to which none is added.
    const struct {
        std::string raw;
        std::string stored;
    } cases[] = {
        {"Subject: lf\n\tfolded\n\nline1\nline2\n", "Subject: lf\r\n\tfolded\r\n\r\nline1\r\nline2\r\n"},
        {"Subject: mixed\r\n\nline1\r\nline2\n\n", "Subject: mixed\r\n\r\nline1\r\nline2\r\n\r\n"},
        {"Subject: crlf\r\n\r\nbody\r\n", "Subject: crlf\r\n\r\nbody\r\n"},
        {"Subject: no break at the end\n\nbody", "Subject: no break at the end\r\n\r\nbody"},
    };
    for (const auto& c : cases) {
        auto email = Imported(c.raw);
        CMemStream file;
        ASSERT_EQ(email->WriteTo(&file, -1), 1);
        const std::string bytes(file.buffer.data, file.buffer.length);
        // Only as many bytes as the expected text has are compared, so whatever the file holds
        // after it plays no part.
        EXPECT_EQ(bytes.substr(26, c.stored.size()), c.stored) << c.raw;
        // Importing the converted text again must leave it as it is; doubling the CR of an
        // existing CR LF would show here.
        auto again = Imported(c.stored);
        CMemStream second;
        ASSERT_EQ(again->WriteTo(&second, -1), 1);
        EXPECT_EQ(std::string(second.buffer.data, second.buffer.length).substr(26, c.stored.size()), c.stored);
    }
}

}  // namespace
