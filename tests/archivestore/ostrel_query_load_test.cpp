// Many clients at once on the query port: every request gets its whole
// answer, whether a client keeps one connection for request after request
// or opens a new one for each.
#include "ostrel_program.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// Requests the load test makes, unless QUARN_QUERY_LOAD names another count:
// enough to run in seconds on two processors under the sanitizers; a run
// by hand of 100000 and more (a Release build) looks for rarer faults.
constexpr int kLoadQueries = 10000;
constexpr int kLoadClients = 8;

// One client of the query port: sends a request and reads its answer by
// its Content-Length, on a connection kept for the next request unless
// fresh asks for a new one each time.
class QueryPortClient {
public:
    QueryPortClient(int port, bool fresh) : port(port), fresh(fresh) {}
    QueryPortClient(const QueryPortClient&) = delete;
    QueryPortClient& operator=(const QueryPortClient&) = delete;
    ~QueryPortClient() { Close(); }

    // The answer to GET target; status 0 when the connection ended or
    // stayed silent before the whole answer came.
    HttpAnswer Get(const std::string& target)
    {
        HttpAnswer answer;
        if (handle < 0 && !Connect())
            return answer;
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        request += fresh ? "Connection: close\r\n\r\n" : "\r\n";
        if (send(handle, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            Close();
            return answer;
        }
        answer = ReadAnswer();
        if (fresh || answer.status == 0)
            Close();
        return answer;
    }

private:
    bool Connect()
    {
        handle = ConnectLoopbackRaw(port);
        if (handle < 0)
            return false;
        // Well beyond the port's time-out: an answer that never comes shows
        // as the connection closed by the server.
        timeval limit{60, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return true;
    }

    void Close()
    {
        if (handle >= 0)
            close(handle);
        handle = -1;
        buffered.clear();
    }

    // More bytes into buffered; false at the end of the stream or a failure.
    bool ReceiveMore()
    {
        char chunk[65536];
        ssize_t n = recv(handle, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffered.append(chunk, static_cast<size_t>(n));
        return true;
    }

    HttpAnswer ReadAnswer()
    {
        HttpAnswer answer;
        size_t end;
        while ((end = buffered.find("\r\n\r\n")) == std::string::npos)
            if (!ReceiveMore())
                return answer;
        size_t length = buffered.find("\r\nContent-Length: ");
        if (buffered.compare(0, 9, "HTTP/1.1 ") != 0 || length == std::string::npos || length > end)
            return answer;
        size_t bodyBytes = std::stoul(buffered.substr(length + 18));
        while (buffered.size() < end + 4 + bodyBytes)
            if (!ReceiveMore())
                return answer;
        answer.status = std::atoi(buffered.c_str() + 9);
        answer.body = buffered.substr(end + 4, bodyBytes);
        buffered.erase(0, end + 4 + bodyBytes);
        return answer;
    }

    const int port;
    const bool fresh;
    int handle = -1;
    std::string buffered;  // received and not yet taken as an answer
};

int LoadQueries()
{
    const char* wanted = std::getenv("QUARN_QUERY_LOAD");
    return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : kLoadQueries;
}

}  // namespace

TEST_F(OstrelProgram, EveryQueryOfManyClientsAtOnceIsAnswered)
{
    Prepare();
    Launch();
    std::string queue = std::filesystem::canonical(folder.Path("archive/queue")).string();
    const std::vector<std::string> messages = {
        "Subject: load one\r\n\r\nfirst body\r\n",
        "Subject: load two\r\n\r\n" + std::string(20000, 'b') + "\r\n",
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < messages.size(); ++i) {
        folder.Write("archive/queue/l" + std::to_string(i) + ".twml",
                     TwmlFile(messages[i], "from@load.org", "to@load.org"));
        paths.push_back(queue + "/l" + std::to_string(i) + ".twml");
    }
    ASSERT_EQ(AddLocal(paths).status, 200);
    AwaitEmptyQueue();
    std::map<std::string, std::string> refByBlob = RefsByBlob(folder.Path("archive/packs"));
    ASSERT_EQ(refByBlob.size(), messages.size());
    auto refOf = [&](const std::string& message) { return refByBlob[StoreKeyHex(StoreKeyOf(message))]; };

    // Each request with what its answer must hold.
    struct Request {
        std::string target;
        std::string expected;
    };
    const std::vector<Request> requests = {
        {"/?action=query&subject=load", "total=\"2\""},
        {"/?action=emlget&ref=" + refOf(messages[0]), "<![CDATA[" + messages[0] + "]]>"},
        {"/?action=status", ">Ready</response>"},
        {"/?action=emlget&ref=" + refOf(messages[1]), "<![CDATA[" + messages[1] + "]]>"},
    };
    const int total = LoadQueries();
    std::atomic<int> next{0};
    std::atomic<int> unanswered{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int c = 0; c < kLoadClients; ++c) {
        // Half the clients keep their connection, half open one per request.
        clients.emplace_back([&, fresh = c % 2 == 1] {
            QueryPortClient client(queryPort, fresh);
            for (int i; (i = next++) < total;) {
                const Request& request = requests[static_cast<size_t>(i) % requests.size()];
                HttpAnswer answer = client.Get(request.target);
                if (answer.status == 200 && answer.body.find(request.expected) != std::string::npos)
                    continue;
                ++unanswered;
                std::lock_guard<std::mutex> guard(failuresLock);
                if (failures.size() < 5)
                    failures.push_back(request.target + (fresh ? " (new connection): " : " (kept connection): ") +
                                       std::to_string(answer.status) + " " + answer.body.substr(0, 200));
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(unanswered.load(), 0) << "of " << total;
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(EndedUnasked(), "");
}
