// A message's data as the session takes them, without sockets: what is
// written, the steering header fields taken out, the limits (the end line
// counted), a document that takes no more, and the data always read to
// their end line so that nothing of them is left to be read as commands.
#include "smtp/smtp_data_reception.h"

#include "foundation/files/mem_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes writes until its room is used up.
class CFullStream : public CMemStream {
public:
    explicit CFullStream(int32_t room) : room(room) {}
    // The room is a total over all writes. A write longer than what remains is refused whole, with
    // a negative result, and changes neither the room nor the contents, so no part of it shows up
    // in the stored text.
    int Write(int32_t length, const char* data) override
    {
        if (length > room)
            return -2;
        room -= length;
        return CMemStream::Write(length, data);
    }

private:
    int32_t room;
};

struct Received {
    CSMTPDataReception::Result result = CSMTPDataReception::kDataMore;
    std::string stored;
    std::string left;  // what the reception did not take
    int32_t lines = 0;
};

// Plays the part of a session's read buffer: bytes that Feed did not consume stay in front of the
// next chunk, so an end line split as ".", "\r", "\n" is still recognised.
Received Receive(const std::vector<std::string>& chunks, const CSMTPDataReception::Limits& limits,
                 CMemStream& stream, CSMTPDataReception::CObserver* observer = nullptr)
{
    CSMTPDataReception reception;
    reception.Begin(&stream, limits, observer);
    Received out;
    std::string buffer;
    for (const std::string& chunk : chunks) {
        buffer += chunk;
        size_t consumed = 0;
        out.result = reception.Feed(buffer, &consumed);
        buffer.erase(0, consumed);
        // The first final result ends the loop. Chunks after it are not added, so left holds just
        // the rest of the buffer that contained the end line.
        if (out.result != CSMTPDataReception::kDataMore)
            break;
    }
    // The stream may have no buffer when nothing was written, as with the empty message; the empty
    // literal then stands in for the null pointer.
    out.stored.assign(stream.buffer.data ? stream.buffer.data : "", static_cast<size_t>(stream.buffer.length));
    out.left = buffer;
    out.lines = reception.LinesReceived();
    return out;
}

std::string Lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}

using R = CSMTPDataReception;

TEST(SMTPDataReception, WritesLimitsAndReadsToTheEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        R::Limits limits;
        R::Result result;
        std::string stored;
        std::string left;
    };
    const R::Limits none;
    // The fields are the byte limit, the line limit and whether steering fields are taken out; a
    // zero limit means no limit.
    const R::Limits tenLines{0, 10, false};
    // The end line counts towards the line limit but not the byte limit: "12345678\r\n" is exactly
    // 10 bytes and passes, while "123456789\r\n" is 11 and is not written at all.
    const R::Limits tenBytes{10, 0, false};
    // The folded line must go with the field it continues, and names match in any case. X-TWKNot
    // lacks the second hyphen and stays, as does the X-TWK-Body line, which comes after the blank
    // line and so is body.
    const std::string steering = "X-TWK-Push: box\r\n\tfolded on\r\nSubject: s\r\nx-tarnwickarchiver: skip\r\n"
                                 "X-TWKNot: kept\r\n\r\nX-TWK-Body: body text\r\n";
    // In the last case ".\n" does not end the data: the line loses its leading dot like any other,
    // which leaves "\n" in the stored text, and the result stays kDataMore with everything
    // consumed.
    const Case cases[] = {
        {"stuffed lines", {"Subject: a\r\n\r\n..x\r\n.\r\nQUIT\r\n"}, none, R::kDataComplete,
         "Subject: a\r\n\r\n.x\r\n", "QUIT\r\n"},
        {"in pieces", {"Subj", "ect: a\r", "\n\r\nbody\r\n.", "\r", "\nNOOP\r\n"}, none, R::kDataComplete,
         "Subject: a\r\n\r\nbody\r\n", "NOOP\r\n"},
        {"empty message", {".\r\n"}, none, R::kDataComplete, "", ""},
        {"steering fields of the header taken out", {steering + ".\r\n"}, {0, 0, true}, R::kDataComplete,
         "Subject: s\r\nX-TWKNot: kept\r\n\r\nX-TWK-Body: body text\r\n", ""},
        {"steering fields kept for trusted clients", {steering + ".\r\n"}, none, R::kDataComplete, steering, ""},
        // With a limit of 10 lines the end line is the 11th.
        {"9 lines and the end", {Lines(9) + ".\r\n"}, tenLines, R::kDataComplete, Lines(9), ""},
        {"10 lines and the end", {Lines(10) + ".\r\nRSET\r\n"}, tenLines, R::kDataTooManyLines, Lines(10),
         "RSET\r\n"},
        {"many lines read to the end", {Lines(20), "MAIL FROM:<a@b>\r\n", ".\r\nNOOP\r\n"}, tenLines,
         R::kDataTooManyLines, Lines(10), "NOOP\r\n"},
        {"10 bytes", {"12345678\r\n.\r\n"}, tenBytes, R::kDataComplete, "12345678\r\n", ""},
        {"11 bytes", {"123456789\r\n.\r\n"}, tenBytes, R::kDataTooLarge, "", ""},
        {"too large, commands after it are data", {"0123456789abc\r\nRCPT TO:<x@y>\r\n.\r\nQUIT\r\n"}, tenBytes,
         R::kDataTooLarge, "", "QUIT\r\n"},
        {"smuggled end is data", {"a\r\n.\nMAIL FROM:<x@y>\r\n"}, none, R::kDataMore, "a\r\n\nMAIL FROM:<x@y>\r\n",
         ""},
    };
    for (const Case& c : cases) {
        CMemStream stream;
        const Received got = Receive(c.chunks, c.limits, stream);
        EXPECT_EQ(got.result, c.result) << c.name;
        EXPECT_EQ(got.stored, c.stored) << c.name;
        EXPECT_EQ(got.left, c.left) << c.name;
    }
}

TEST(SMTPDataReception, AFullDocumentStopsWritingButNotReading)
{
    // "first line\r\n" is exactly 12 bytes, so the first line fills the room and the second is
    // refused.
    CFullStream stream(12);
    const Received got = Receive({"first line\r\n", "second line\r\n", "third\r\n.\r\nQUIT\r\n"}, {}, stream);
    EXPECT_EQ(got.result, R::kDataWriteFailed);
    EXPECT_EQ(got.stored, "first line\r\n");
    EXPECT_EQ(got.left, "QUIT\r\n");
    // The count goes on after the failed write: three text lines and the end line.
    EXPECT_EQ(got.lines, 4);

    CSMTPDataReception reception;
    // Without a stream the result is a write failure, yet the data are still consumed up to and
    // including the end line, 3 + 3 bytes.
    reception.Begin(nullptr, {});
    size_t consumed = 0;
    EXPECT_EQ(reception.Feed("a\r\n.\r\n", &consumed), R::kDataWriteFailed);
    EXPECT_EQ(consumed, 6u);
}

TEST(SMTPDataReception, TheObserverSeesTheDataAsSent)
{
    struct Seen : R::CObserver {
        std::string data;
        int lineStarts = 0;
        void OnData(std::string_view piece, bool lineStart) override
        {
            data += piece;
            lineStarts += lineStart ? 1 : 0;
        }
    } seen;
    CMemStream stream;
    const Received got =
        Receive({"X-TWK-Push: a\r\nSubject: b\r\n\r\n..dot\r\n.\r\n"}, {0, 0, true}, stream, &seen);
    EXPECT_EQ(got.result, R::kDataComplete);
    // The observer gets the steering field that the stream does not, but with the stuffed dot
    // already removed and without the end line.
    EXPECT_EQ(seen.data, "X-TWK-Push: a\r\nSubject: b\r\n\r\n.dot\r\n");
    // The blank line counts as a start too: two header lines, the blank one and ".dot".
    EXPECT_EQ(seen.lineStarts, 4);
    EXPECT_EQ(got.stored, "Subject: b\r\n\r\n.dot\r\n");
}

}  // namespace
