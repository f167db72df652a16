// MX lookups against a name server on loopback that answers from a table:
// preference order, compressed names, a missing domain and a domain without
// mail exchangers.
#include "net/mx_resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Answers MX questions on a UDP port of 127.0.0.1 until destroyed.
class CFakeNameServer {
public:
    // Port 0 lets the kernel pick a free port, and getsockname writes it back into address, which
    // the tests hand to the lookup as its server. The thread starts last, so Serve finds fd and
    // address already set.
    CFakeNameServer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        worker = std::thread([this] { Serve(); });
    }
    ~CFakeNameServer()
    {
        // The order matters: the worker sees stop after at most one 50 ms poll, the join waits for
        // that, and only then is the descriptor closed, so the thread never polls a closed one.
        stop = true;
        worker.join();
        close(fd);
    }

    sockaddr_in address{};

private:
    void Serve()
    {
        while (!stop) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            unsigned char query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t length = recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // A question takes at least 17 bytes: the 12-byte header, one byte for an empty name,
            // and two each for type and class. Shorter datagrams get no answer.
            if (length < 17)
                continue;
            std::string answer = Answer(std::string(reinterpret_cast<char*>(query), static_cast<size_t>(length)));
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    // The question's name in dotted form; the question ends at end.
    static std::string QuestionName(const std::string& query, size_t& end)
    {
        std::string name;
        size_t at = 12;
        while (at < query.size() && query[at]) {
            size_t label = static_cast<unsigned char>(query[at]);
            name += (name.empty() ? "" : ".") + query.substr(at + 1, label);
            at += label + 1;
        }
        // Skips the zero byte that ends the name, then type and class. For "mail.test" the labels
        // take 5 + 5 bytes from offset 12, so at stops at 22 and end is 27.
        end = at + 5;
        return name;
    }

    static void Put16(std::string& out, int value)
    {
        // DNS numbers go high byte first.
        out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xff);
    }

    // One MX record: the question's name by pointer, then the host as one
    // label and a pointer back to the question's name.
    static void PutMX(std::string& out, int preference, const std::string& label)
    {
        // A compression pointer to offset 12, where the copied question's name starts.
        out += "\xc0\x0c";
        Put16(out, 15);
        Put16(out, 1);
        // The length is given because the literal holds zero bytes, which would otherwise end the
        // string at once. The value is a TTL of 0x0e10, or 3600 seconds.
        out += std::string("\0\0\x0e\x10", 4);
        // Data length: preference, label length byte, label and pointer. For "first" that is 2 + 1
        // + 5 + 2 = 10.
        Put16(out, static_cast<int>(2 + 1 + label.size() + 2));
        Put16(out, preference);
        out += static_cast<char>(label.size());
        out += label;
        out += "\xc0\x0c";
    }

    static std::string Answer(const std::string& query)
    {
        size_t end = 0;
        std::string name = QuestionName(query, end);
        std::string out = query.substr(0, 2);
        // Response code 3 says that the name does not exist; 0 with no records says that it exists
        // without mail exchangers.
        int code = name == "missing.test" ? 3 : 0;
        out += "\x81";
        out += static_cast<char>(0x80 | code);
        Put16(out, 1);
        Put16(out, name == "mail.test" ? 3 : 0);
        Put16(out, 0);
        Put16(out, 0);
        out += query.substr(12, end - 12);
        if (name == "mail.test") {
            PutMX(out, 20, "backup");
            PutMX(out, 10, "first");
            PutMX(out, 20, "later");
        }
        return out;
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

TEST(MXResolver, HostsComeInPreferenceOrderWithTheirNamesExpanded)
{
    CFakeNameServer server;
    std::vector<CMXHost> hosts;
    ASSERT_EQ(LookupMXHosts("mail.test", hosts, &server.address), 0);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0].name, "first.mail.test");
    EXPECT_EQ(hosts[0].preference, 10);
    EXPECT_EQ(hosts[1].name, "backup.mail.test") << "equal preferences keep the answer's order";
    EXPECT_EQ(hosts[2].name, "later.mail.test");
}

// Both kinds of empty answer, and an empty name, give -5. The stale entry shows that the list is
// cleared even when the lookup fails.
TEST(MXResolver, NoHostsForAMissingDomainOrOneWithoutMailExchangers)
{
    CFakeNameServer server;
    std::vector<CMXHost> hosts{{1, "stale"}};
    EXPECT_EQ(LookupMXHosts("missing.test", hosts, &server.address), -5);
    EXPECT_TRUE(hosts.empty());
    EXPECT_EQ(LookupMXHosts("nomx.test", hosts, &server.address), -5);
    EXPECT_EQ(LookupMXHosts("", hosts, &server.address), -5);
}

// Nothing is expected to answer on this loopback port, so the result is -4, distinct from the -5
// of a server that answered without hosts.
TEST(MXResolver, NoAnswerIsAFailure)
{
    sockaddr_in silent{};
    silent.sin_family = AF_INET;
    silent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    silent.sin_port = htons(9);
    std::vector<CMXHost> hosts;
    EXPECT_EQ(LookupMXHosts("mail.test", hosts, &silent), -4);
}

}  // namespace
