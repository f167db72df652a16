/*
 * Feeds messages held in strings to the Exchange fetch and checks what it writes and returns: an
 * ordinary message copied whole, the Outlook welcome message skipped, a journal report taken apart
 * into the journaled message and its envelope. Reader hands out the bytes in steps of a chosen
 * size, Written turns the result back into a string, and JournalReport pads its text so that the
 * boundaries fall around the ends of 8192-byte blocks, where a search can miss them. The other
 * tests check that mailbox and store refuse to connect on this platform, and how error numbers
 * become text.
 */
#include "archive/exchange/exchange_journal_fetch.h"
#include "archive/exchange/exoledb_mailbox.h"
#include "archive/exchange/exoledb_store.h"
#include "foundation/files/mem_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A reader over text handing out at most step bytes a call; failAt makes
// the read at that offset fail.
ExchangeStreamReader Reader(const std::string& text, size_t step = 8192, size_t failAt = std::string::npos)
{
    // Shared, so that copies of the returned reader go on from one common position instead of each
    // starting at the beginning. The text is captured by value, which lets callers pass a
    // temporary.
    auto offset = std::make_shared<size_t>(0);
    return [text, step, failAt, offset](char* buffer, int size) -> int {
        // Checked at the start of a call, so a read that begins before failAt may still run past
        // it; with failAt 0 the very first read fails. The default, npos, is never reached.
        if (*offset >= failAt)
            return -1;
        // At the end of the text the last of the three is 0, and the reader returns 0 to signal
        // the end of the stream.
        size_t count = std::min({static_cast<size_t>(size), step, text.size() - *offset});
        std::copy_n(text.data() + *offset, count, buffer);
        *offset += count;
        return static_cast<int>(count);
    };
}

std::string Written(const CMemStream& stream)
{
    // A stream that was never written to may have no buffer, and a std::string must not be built
    // from a null pointer.
    return stream.buffer.data ? std::string(stream.buffer.data, stream.buffer.length) : std::string();
}

TEST(ExchangeStore, ConnectSaysTheStoreIsNotAvailableHere)
{
    CExOLEDBMailbox mailbox;
    std::string text;
    // The address is checked before anything else: without a name and an "@" the answer is -8, and
    // only a well-formed one gets as far as -5, the platform's refusal.
    EXPECT_EQ(mailbox.Connect("u", "p", "no-at-sign", &text), -8);
    EXPECT_EQ(text, "No mailbox specified");
    EXPECT_EQ(mailbox.Connect("u", "p", "@corp.example", &text), -8);
    EXPECT_EQ(mailbox.Connect("u", "secret", "journal@corp.example", &text), -5);
    EXPECT_EQ(text, "Connection: Exchange store access is not available on this platform");
    EXPECT_EQ(mailbox.ErrorText(), text);
    EXPECT_EQ(mailbox.ErrorCode(), kHrNotImplemented);

    // Known numbers get their name and others a form that depends on the number: 0x8007052E
    // carries 0x052E in its low half and reads "Error 1326", while 0x8000ABCD falls through to its
    // eight hex digits.
    struct Case {
        HResult hresult;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {0x00005012, "Success"},
        {0x80005000, "E_ADS_BAD_PATHNAME"},
        {0x80005010, "E_ADS_COLUMN_NOT_SET"},
        {0x80005014, "E_ADS_INVALID_FILTER"},
        {0x80004005, "Unknown"},
        {0x8007052E, "Error 1326"},
        {0x80040111, "Logon failure"},
        {0x8000ABCD, "8000ABCD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HResultText(c.hresult), c.text) << std::hex << c.hresult;
    mailbox.SetError("Connection", 0x80040111);
    EXPECT_EQ(mailbox.ErrorText(), "Connection: Logon failure (0x80040111)");
    // With code 0 there is no error to describe, so the text is the step alone, without colon or
    // number.
    mailbox.SetError("Open Inbox", 0);
    EXPECT_EQ(mailbox.ErrorText(), "Open Inbox");
    EXPECT_EQ(ComErrorText(0x800A0E7A),
              "Error 0x800a0e7a: Provider cannot be found, check Exchange 2k or higher is installed on the local "
              "machine");
    EXPECT_EQ(ComErrorText(0x8055002B), "Error 0x8055002b: Processing ORDER BY clause in the SQL statement");
}

TEST(ExchangeStore, OtherMessagesAreCopiedWholeAndTheWelcomeMessageSkipped)
{
    std::string message = "From: a@corp.example\r\nSubject: big\r\n\r\n";
    // More than 30000 bytes, so even with the largest step the copy needs several reads (three
    // full blocks are just 24576).
    while (message.size() < 30000)
        message += "line " + std::to_string(message.size()) + "\r\n";
    // At 7 bytes a read the header lines themselves arrive in pieces, so the choice between report
    // and ordinary message must not depend on the first read.
    for (size_t step : {8192u, 1000u, 7u}) {
        CMemStream out;
        // Filled beforehand to show that an ordinary message clears what the caller's envelope
        // held.
        JournalEnvelope envelope{"x", "y", {"z"}};
        EXPECT_EQ(FetchExchangeMessage(Reader(message, step), out, &envelope, nullptr), 0);
        EXPECT_EQ(Written(out), message) << step;
        EXPECT_EQ(envelope.sender, "");
    }
    // Header names are in mixed case ("to:", "SUBJECT:") and must still be recognised.
    const std::string welcome = "From: \"Microsoft Office Outlook 2003 Team\" <team@example.test>\r\n"
                                "to: \"New Outlook User\" <>\r\nSUBJECT: Welcome to Microsoft Office Outlook 2003\r\n"
                                "\r\nHello\r\n";
    CMemStream out;
    JournalEnvelope envelope;
    EXPECT_EQ(FetchExchangeMessage(Reader(welcome), out, &envelope, nullptr), -1);
    EXPECT_EQ(Written(out), "");
    std::string failure;
    // A skipped message and a failed read both return -1; the failure text is what a caller has to
    // tell a read error by.
    EXPECT_EQ(FetchExchangeMessage(Reader(message, 8192, 0), out, &envelope, &failure), -1);
    EXPECT_EQ(failure, "Couldn't read");
}

// A journal report whose second boundary starts shift bytes before the
// end of the first 8192-byte block, its closing one the same before the
// end of the second; the journaled message is journaled.
struct Report {
    std::string text;
    std::string journaled;
};

Report JournalReport(int shift, bool closed = true)
{
    // The boundary is declared with blanks inside its quotes, " JRB-1 ", but used as --JRB-1, so
    // the blanks have to be trimmed before the search.
    const std::string head = "From: journal@corp.example\r\nTo: archive@corp.example\r\nSubject: report\r\n"
                             "content-identifer: ExJournalReport\r\n"
                             "Content-Type: multipart/mixed;\r\n\tboundary=\" JRB-1 \"\r\n\r\n"
                             "--JRB-1\r\nContent-Type: text/html\r\n\r\n"
                             "<HTML><BODY>Sender: alice@corp.example<br>Subject: hi &amp; you<BR>"
                             "Message-ID: &lt;m1@corp.example&gt;<BR>"
                             "Recipients: bob@corp.example, &quot;Carol&nbsp;C&quot; &lt;carol@corp.example&gt;"
                             "</BODY></HTML><!--";
    // Pads inside an HTML comment, so the filler stays out of the envelope. The 5 is the length of
    // "-->\r\n": with shift 3 the second boundary starts at 8192 - 3 = 8189, three bytes before
    // the block ends.
    std::string text = head + std::string(std::max<int>(0, 8192 - shift - static_cast<int>(head.size()) - 5), 'x') +
                       "-->\r\n";
    text += "--JRB-1\r\nContent-Type: message/rfc822\r\n\r\n";
    std::string journaled = "From: alice@corp.example\r\nTo: bob@corp.example\r\nSubject: hi\r\n\r\n";
    const size_t start = text.size();
    // The filler contains "--" to tempt the boundary search. A line is 29 bytes and the loop stops
    // within 40 of the goal, so the count of dots added next stays above zero.
    while (start + journaled.size() + 40 < 16384 - static_cast<size_t>(shift))
        journaled += "body text -- not a boundary\r\n";
    journaled += std::string(16384 - shift - start - journaled.size(), '.');
    text += journaled;
    if (closed)
        text += "--JRB-1--\r\n";
    return {text, journaled};
}

TEST(ExchangeStore, AJournalReportGivesItsMessageAndEnvelopeWhereverTheBoundariesFall)
{
    // Shift 0 puts a boundary exactly at the start of a block, 1 to 6 cut the seven bytes of
    // --JRB-1 in two, and the higher ones split what follows it.
    for (int shift = 0; shift <= 12; ++shift) {
        SCOPED_TRACE(shift);
        const Report report = JournalReport(shift);
        CMemStream out;
        JournalEnvelope envelope;
        ASSERT_EQ(FetchExchangeMessage(Reader(report.text), out, &envelope, nullptr), 0);
        EXPECT_EQ(Written(out), report.journaled);
        EXPECT_EQ(envelope.sender, "alice@corp.example");
        EXPECT_EQ(envelope.messageId, "m1@corp.example");
        EXPECT_EQ(envelope.recipients, (std::vector<std::string>{"bob@corp.example", "carol@corp.example"}));
    }
    // Without its closing boundary the report may be incomplete, so it fails and leaves no sender
    // behind.
    for (int shift : {0, 5}) {
        CMemStream out;
        JournalEnvelope envelope;
        EXPECT_EQ(FetchExchangeMessage(Reader(JournalReport(shift, false).text), out, &envelope, nullptr), -1);
        EXPECT_EQ(envelope.sender, "");
    }
    // A report cut before its envelope part ends.
    const std::string cut = JournalReport(3).text.substr(0, 300);
    CMemStream out;
    JournalEnvelope envelope;
    EXPECT_EQ(FetchExchangeMessage(Reader(cut), out, &envelope, nullptr), -1);
}

TEST(ExchangeStore, EnvelopeTextAndMarkersAcrossReads)
{
    // A br tag becomes a line break and other tags vanish; entity names count in any case, and
    // &nbsp; becomes a plain blank.
    EXPECT_EQ(JournalEnvelopeText("a<BR>b<br>c<span class=x>d</span>&NBSP;&Lt;e&gT;&quot;"), "a\r\nb\r\ncd <e>\"");
    std::string buffer = "abc--MA";
    CMemStream out;
    // The marker is half in the buffer and half in the next read: "abc--MA" and "RKd" join to
    // "abc--MARKd". The text before it goes to the stream, leaving the marker at position 0 of the
    // buffer, hence the 0.
    EXPECT_EQ(ReadStreamUntil("--MARK", Reader("RKdef--MARK", 3), buffer, &out), 0u);
    EXPECT_EQ(Written(out), "abc");
    EXPECT_EQ(buffer.substr(0, 6), "--MARK");
    buffer.clear();
    // With no marker in sight the search gives up at the limit of 50 instead of reading all 100
    // bytes. The output stream may be null.
    EXPECT_EQ(ReadStreamUntil("--MARK", Reader(std::string(100, 'x'), 9), buffer, nullptr, 50), std::string::npos);
}

}  // namespace

namespace {

// The Exchange import's store on this platform: no mailbox connects.
TEST(ExchangeStore, TheImportsStoreConnectsNoMailboxHere)
{
    CExOLEDBStore store;
    std::unique_ptr<CExchangeMailboxConnection> connection;
    std::string error;
    // The store turns the mailbox's numbers into its own results: a bad address is
    // kStoreNoMailbox, the platform's refusal kStoreRefused. The connection stays null in both
    // cases.
    EXPECT_EQ(store.Connect("", "", "journal", connection, error), kStoreNoMailbox);
    EXPECT_EQ(error, "No mailbox specified");
    EXPECT_EQ(store.Connect("admin", "secret", "journal@corp.example", connection, error), kStoreRefused);
    EXPECT_EQ(error, "Connection: Exchange store access is not available on this platform");
    EXPECT_EQ(connection, nullptr);
}

}  // namespace
