// An HTTP server with a bounded share per client address, driven pass by
// pass on the test's own thread: a connection kept alive after its answer
// waits for a request like a new one, so it neither holds its address's
// share once its client has gone nor keeps a full pool from a new client;
// and a new client's request is answered however many idle clients of other
// addresses come after it.
#include "http_test_server.h"
#include "net/socket_set.h"
#include "tests/support/net/loopback_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Answered 404 with the body "no such page"; the connection is kept.
const char kRequest[] = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
const char kAnswerEnd[] = "no such page";

bool IsAnswer(const std::string& text)
{
    return text.rfind("HTTP/1.1 404", 0) == 0 && text.find(kAnswerEnd) != std::string::npos;
}

class HTTPServerShare : public testing::Test {
protected:
    TestHTTPServer server{4};
    int port = 0;
    CSocketSet set;

    void SetUp() override
    {
        port = server.ListenOnLoopback();
        ASSERT_NE(port, 0);
        server.AdjustConnections();
        server.SetAddressShare(2);
    }

    // One network pass as the main loop runs it.
    void Pass(int waitMs)
    {
        set.Clear();
        server.PrepareSelect(&set);
        set.Wait(waitMs);
        server.Poll(&set);
    }

    // A client from source that has sent the request; -1 on failure.
    int Ask(const char* source)
    {
        int handle = ConnectLoopbackFrom(port, source);
        if (handle >= 0 && send(handle, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != sizeof kRequest - 1) {
            close(handle);
            return -1;
        }
        return handle;
    }

    std::vector<int> idle;  // clients that send nothing, closed at the end

    void TearDown() override
    {
        for (int client : idle)
            close(client);
    }

    // An idle client from each source; with settle, each is taken before
    // the next comes.
    void Idle(std::initializer_list<const char*> sources, bool settle)
    {
        for (const char* source : sources) {
            int client = ConnectLoopbackFrom(port, source);
            ASSERT_GE(client, 0) << source;
            idle.push_back(client);
            for (int pass = 0; settle && pass < 100 && server.activeCount < static_cast<int>(idle.size()); ++pass)
                Pass(20);
        }
    }

    // Runs passes until each client holds its whole answer or was closed,
    // for at most 5 seconds; what each received.
    std::vector<std::string> Answers(const std::vector<int>& clients)
    {
        std::vector<std::string> texts(clients.size());
        std::vector<bool> done(clients.size(), false);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t left = clients.size();
        while (left > 0 && std::chrono::steady_clock::now() < until) {
            Pass(20);
            for (size_t i = 0; i < clients.size(); ++i) {
                char block[1024];
                ssize_t n = 0;
                while (!done[i] && (n = recv(clients[i], block, sizeof block, MSG_DONTWAIT)) > 0)
                    texts[i].append(block, n);
                bool answered = texts[i].size() >= sizeof kAnswerEnd - 1 &&
                                texts[i].compare(texts[i].size() - (sizeof kAnswerEnd - 1), std::string::npos,
                                                 kAnswerEnd) == 0;
                if (!done[i] && (answered || n == 0 || (n < 0 && errno != EAGAIN))) {
                    done[i] = true;
                    --left;
                }
            }
        }
        return texts;
    }

    // Two clients of 127.0.0.1 that ask at once, into *asking: both are
    // answered.
    void ExpectBothAnswered(std::vector<int>& asking)
    {
        for (int i = 0; i < 2; ++i) {
            asking.push_back(Ask(nullptr));
            ASSERT_GE(asking.back(), 0);
        }
        std::vector<std::string> answers = Answers(asking);
        EXPECT_TRUE(IsAnswer(answers[0])) << answers[0];
        EXPECT_TRUE(IsAnswer(answers[1])) << answers[1];
    }

    // Whether the server has closed client (without sending anything more).
    static bool ClosedByServer(int client)
    {
        char byte;
        return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

}  // namespace

TEST_F(HTTPServerShare, AClientThatAskedOnceAndWentDoesNotHoldItsShare)
{
    int first = Ask(nullptr);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(IsAnswer(Answers({first})[0]));
    close(first);
    // Two new connections come before the server has looked at the closed
    // one again: with the closed one counted, the second would be over the
    // share of two and refused.
    std::vector<int> asking;
    ASSERT_NO_FATAL_FAILURE(ExpectBothAnswered(asking));
    // The live connections still count: a third live one is refused.
    int fourth = Ask(nullptr);
    ASSERT_GE(fourth, 0);
    EXPECT_EQ(Answers({fourth})[0], "");
    for (int client : {asking[0], asking[1], fourth})
        close(client);
}

// A browser leaving a page closes the connections whose answers it no
// longer wants, while the server still reads their requests, and opens new
// ones for the next page at once: those whose client has gone hold no share,
// or the next page's files would find their connections closed unanswered.
TEST_F(HTTPServerShare, ClientsThatWentInTheMiddleOfARequestDoNotHoldTheirShare)
{
    const char partial[] = "POST /page HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabc";
    std::vector<int> left;
    for (int i = 0; i < 2; ++i) {
        int client = ConnectLoopbackFrom(port, nullptr);
        ASSERT_GE(client, 0);
        ASSERT_EQ(send(client, partial, sizeof partial - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial - 1));
        left.push_back(client);
    }
    for (int pass = 0; pass < 100 && server.activeCount < 2; ++pass)
        Pass(20);
    ASSERT_EQ(server.activeCount, 2);
    // The requests' starts are read: both connections wait for the rest.
    for (int pass = 0; pass < 5; ++pass)
        Pass(0);
    ASSERT_EQ(server.activeCount, 2);
    for (int client : left)
        close(client);
    std::vector<int> asking;
    ASSERT_NO_FATAL_FAILURE(ExpectBothAnswered(asking));
    for (int client : asking)
        close(client);
}

TEST_F(HTTPServerShare, AFullPoolGivesANewClientTheSlotOfTheLongestIdleKeptConnection)
{
    // Four clients from two addresses fill the pool, each asking once and
    // keeping its connection; the first has waited longest since.
    std::vector<int> kept;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}) {
        int client = Ask(source);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(IsAnswer(Answers({client})[0])) << source;
        kept.push_back(client);
    }
    Pass(0);
    ASSERT_EQ(server.activeCount, 4);
    int newcomer = Ask("127.0.0.4");
    ASSERT_GE(newcomer, 0);
    std::string answer = Answers({newcomer})[0];
    EXPECT_TRUE(IsAnswer(answer)) << answer;
    EXPECT_TRUE(ClosedByServer(kept[0]));
    for (size_t i = 1; i < kept.size(); ++i)
        EXPECT_FALSE(ClosedByServer(kept[i])) << i;
    for (int client : kept)
        close(client);
    close(newcomer);
}

TEST_F(HTTPServerShare, ANewClientKeepsItsSlotAgainstIdleClientsThatFollowIt)
{
    // Three idle clients of three addresses, then a client of a fourth that
    // asks once and keeps its connection: the pool is full.
    Idle({"127.0.0.2", "127.0.0.3", "127.0.0.4"}, true);
    int kept = Ask("127.0.0.1");
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(IsAnswer(Answers({kept})[0]));
    ASSERT_EQ(server.activeCount, 4);
    // Its client goes and asks again on a new connection, and before the
    // server has looked at either, idle clients of two more addresses come.
    // Counted with the connection whose client has gone, the asking address
    // holds the most, and its new connection would give its slot to them
    // with the request unread.
    close(kept);
    int asking = Ask("127.0.0.1");
    ASSERT_GE(asking, 0);
    Idle({"127.0.0.5", "127.0.0.6"}, false);
    std::string answer = Answers({asking})[0];
    EXPECT_TRUE(IsAnswer(answer)) << answer;
    close(asking);
}

TEST_F(HTTPServerShare, ARequestThatCameIsReadBeforeItsConnectionCanGiveItsSlotUp)
{
    Idle({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, true);
    ASSERT_EQ(server.activeCount, 4);
    // A client that asks, then idle clients of four more addresses: the
    // first pass takes the asking client and three of them (at most one a
    // slot), each into the slot of the connection that waited longest; on
    // the next, the asking client's connection has waited longest of all,
    // but its request has come.
    int asking = Ask("127.0.0.1");
    ASSERT_GE(asking, 0);
    Idle({"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}, false);
    std::string answer = Answers({asking})[0];
    EXPECT_TRUE(IsAnswer(answer)) << answer;
    close(asking);
}
