// A worker's answer as the connection takes it: framed with its length,
// with room for bytes written in place, and handed over without a copy.
#include "archivestore/pending_answer.h"

#include "tests/support/foundation/binstr_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// The body of an HTTP answer, checked against its Content-Length.
std::string BodyOf(const std::string& answer)
{
    size_t end = answer.find("\r\n\r\n");
    size_t length = answer.find("Content-Length: ");
    if (end == std::string::npos || length == std::string::npos || length > end)
        return "<no header>";
    std::string body = answer.substr(end + 4);
    return std::stoul(answer.substr(length + 16)) == body.size() ? body : "<length differs>";
}

}  // namespace

TEST(ArchiveHttpAnswer, RoomSitsBetweenHeadAndTailAndTheLengthCountsIt)
{
    CStr whole = ArchiveHttpAnswer(404, "<response/>");
    EXPECT_EQ(Text(whole).substr(0, 13), "HTTP/1.1 404 ");
    EXPECT_EQ(BodyOf(Text(whole)), "<response/>");

    CStr out("left over");
    char* room = ArchiveHttpAnswerWithRoom(out, 200, "<head>", 5, "</tail>");
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "bytes", 5);
    EXPECT_EQ(BodyOf(Text(out)), "<head>bytes</tail>");
    EXPECT_EQ(out.data[out.length], 0);

    // An answer past what one buffer holds is refused whole.
    EXPECT_EQ(ArchiveHttpAnswerWithRoom(out, 200, "<head>", uint64_t{INT32_MAX} - 10, "</tail>"), nullptr);
    EXPECT_EQ(out.length, 0);
}

TEST(PendingAnswer, TheConnectionSendsTheWorkersBufferAsItIs)
{
    auto answer = std::make_shared<CPendingAnswer>();
    CPendingAnswerSource source(answer);
    CStr buffer;
    EXPECT_EQ(source.IsReady(), 0);
    EXPECT_EQ(source.Fill(buffer), 0);

    CStr response = ArchiveHttpAnswer(200, std::string(100000, 'x'));
    const char* bytes = response.data;
    answer->Complete(std::move(response));
    answer->Complete(ArchiveHttpAnswer(500, "<late/>"));
    EXPECT_EQ(source.IsReady(), 1);
    ASSERT_EQ(source.Fill(buffer), 1);
    EXPECT_EQ(buffer.data, bytes);
    EXPECT_EQ(BodyOf(Text(buffer)), std::string(100000, 'x'));
    EXPECT_EQ(source.Fill(buffer), 0);

    // Behind text already waiting, the answer is added after it.
    auto second = std::make_shared<CPendingAnswer>();
    CPendingAnswerSource after(second);
    CStr waiting("waiting ");
    second->Complete(ArchiveHttpAnswer(200, "<ok/>"));
    ASSERT_EQ(after.Fill(waiting), 1);
    EXPECT_EQ(Text(waiting).substr(0, 17), "waiting HTTP/1.1 ");
    EXPECT_EQ(BodyOf(Text(waiting)), "<ok/>");
}
