/*
 * Checks that CHTTPProxyDataSource gives a fetched body to Fill once and that a failed fetch adds
 * nothing. A test starts its own HTTPClientServer, calls Fetch, polls until IsReady and then calls
 * Fill. Fill answers 1 while more may follow and 0 at the end.
 */
#include "net/http_fetch_source.h"

#include "http_client_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Polls the source as a response would until it is ready (10 s at most).
bool WaitReady(CHTTPProxyDataSource& source)
{
    // The steady clock keeps the limit right when the wall clock is set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!source.IsReady()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(HTTPProxyDataSource, BodyOfASuccessfulAnswerArrivesOnceInOnePiece)
{
    HTTPClientServer server;
    ASSERT_GT(server.port, 0);
    CHTTPProxyDataSource source;
    CStr buffer;
    buffer.Set(0, "");
    EXPECT_EQ(source.Fill(buffer), 1);  // not fetched yet: nothing, but not finished
    EXPECT_EQ(buffer.length, 0);
    ASSERT_EQ(source.Fetch(server.URL("/chunked").c_str()), 1);
    // A source takes one fetch: the second is refused with 0, and the body below is still that of
    // /chunked.
    EXPECT_EQ(source.Fetch(server.URL("/plain").c_str()), 0);
    ASSERT_TRUE(WaitReady(source));
    EXPECT_EQ(source.Fill(buffer), 1);
    EXPECT_TRUE(std::string(buffer.data, buffer.length) == "first " + std::string(70000, 'x') + " last")
        << "got " << buffer.length << " bytes";
    buffer.Set(0, "");
    EXPECT_EQ(source.Fill(buffer), 0);
    EXPECT_EQ(buffer.length, 0);
}

TEST(HTTPProxyDataSource, FailedFetchesGiveAnEmptyBody)
{
    HTTPClientServer server;
    ASSERT_GT(server.port, 0);
    for (const char* path : {"/missing", "/server-error", "/silent"}) {
        CHTTPProxyDataSource source;
        ASSERT_EQ(source.Fetch(server.URL(path).c_str()), 1);
        ASSERT_TRUE(WaitReady(source)) << path;
        // The buffer starts with text, so both overwriting and appending would show.
        CStr buffer("kept");
        EXPECT_EQ(source.Fill(buffer), 0) << path;
        EXPECT_EQ(std::string(buffer.data, buffer.length), "kept") << path;
    }
}
