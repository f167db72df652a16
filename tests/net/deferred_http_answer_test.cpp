// An answer written once its slow work has ended: the header lines its
// server adds meanwhile go after the status line it writes.
#include "net/deferred_http_answer.h"

#include "tests/support/foundation/binstr_text.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>

TEST(DeferredHTTPAnswer, HeaderLinesAddedBeforeTheWorkEndsGoIntoTheAnswer)
{
    CDeferredHTTPAnswer answer(
        "DeferredAnswerTest", [] {},
        [](CStr& response) { response.AppendSz("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"); });
    answer.AddHeaderLines("Set-Cookie: a=1\r\n");
    answer.AddHeaderLines("X-Two: 2\r\n");
    ASSERT_EQ(answer.Begin(), 1);
    ASSERT_TRUE(WaitUntil([&] { return answer.IsReady() != 0; }, 20000));
    CStr buffer;
    buffer.AppendSz("sent before\r\n");
    EXPECT_EQ(answer.Fill(buffer), 1);
    EXPECT_EQ(Text(buffer),
              "sent before\r\nHTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Two: 2\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(answer.Fill(buffer), 0);
}
