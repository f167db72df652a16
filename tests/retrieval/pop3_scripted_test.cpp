// POP3 sessions against a scripted python3 server that answers by a script:
// replies split across reads, odd and hostile status lines, replies past
// the client's bounds, a message without end, refusals at every step,
// silence (time-outs), a message trickled past the connection's duration,
// and a server off loopback that offers no STLS. Plus the reply parser's table.
#include "core/config/config.h"
#include "core/crypto/md5_hex.h"
#include "core/xml/xml_document.h"
#include "retrieval/pop3_reply.h"
#include "retrieval/retrieval_result.h"
#include "retrieval/pop3_states.h"
#include "tests/support/pop3_scripted_server.h"
#include "tests/retrieval/pop3_test_manager.h"
#include "tests/support/core/packed_descriptor.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ScriptedFixture {
    TempFolder folder;
    ServerProcess server;
    POP3TestManager manager;
    CPOP3Client client;
    int port = 0;
    std::string host = "127.0.0.1";
    std::string error;

    ScriptedFixture()
    {
        manager.client = &client;
        client.manager = &manager;
        manager.cache.SetFileName(CEmlUIDCache::FileNameFor(folder.Path(), "alice", "scripted"));
        manager.cache.SetOptions(false, true, 0);
    }

    bool Start(const Script& script, const std::string& address = "127.0.0.1")
    {
        host = address;
        folder.Write("server.py", kScriptedServer);
        folder.Write("script.json", script.Json());
        port = FreeLoopbackPort();
        if (address != "127.0.0.1") {
            // Readiness is probed on 127.0.0.1: listen on every address.
            return server.Start({"/usr/bin/python3", folder.Path("server.py"), "0.0.0.0", std::to_string(port),
                                 folder.Path("script.json"), folder.Path("lines.log")},
                                port, 10000, error);
        }
        return server.Start({"/usr/bin/python3", folder.Path("server.py"), address, std::to_string(port),
                             folder.Path("script.json"), folder.Path("lines.log")},
                            port, 10000, error);
    }

    CPOP3Job* Add(int32_t action, int loginType = 0)
    {
        auto job = MakePOP3Job(&manager, "job", port, "alice", "pw", action, loginType);
        job->endpoint.Set(host.c_str(), port, 0);
        CPOP3Job* kept = job.get();
        client.AddJob(std::move(job));
        return kept;
    }

    // Sends line on a connection of its own and closes it. The server
    // serves one connection at a time and logs what each sent when it
    // closes: this line is logged after whatever the sessions before sent.
    void SendAfterTheSession(const std::string& line) const
    {
        const int handle = ConnectLoopbackRaw(port);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(write(handle, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(handle);
    }

    // The lines the server received from the session: the server writes
    // them once the client has closed, so they are waited for a while (until
    // the session's closing "--" is there: the file exists a moment before
    // its lines do).
    std::vector<std::string> Lines() const
    {
        std::string text;
        WaitUntil(
            [&] {
                text = folder.Exists("lines.log") ? TempFolder::ReadPath(folder.Path("lines.log")) : "";
                return text.size() >= 3 && text.compare(text.size() - 3, 3, "--\n") == 0;
            },
            30000);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line != "--")
                lines.push_back(line);
        return lines;
    }
};

// A listing and a login with USER/PASS, over which the server sends its
// script's replies.
Script Login()
{
    Script script;
    script.Send("+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n").Recv().Send("-ERR no STLS here\r\n");
    script.Recv().Send("+OK\r\n").Recv().Send("+OK logged in\r\n");
    return script;
}

TEST(POP3Scripted, RepliesSplitAcrossReadsAreCompletedFirst)
{
    ScriptedFixture f;
    Script script;
    script.Parts({"+OK POP3 server ready <1896.697170952", "@dbc.mtview.ca.us>\r", "\n"});
    script.Recv().Parts({"-ERR unknown", " command\r\n"});
    script.Recv().Parts({"+", "OK\r\n"});
    script.Recv().Parts({"+OK 2 messages\r\n1 uid-", "one\r\n2 uid-two\r", "\n.", "\r\n"});
    script.Recv().Parts({"+OK 12", "0 octets\r\nSubject: a\r\n\r\n..x\r", "\n..\r\nlast\r\n.", "\r", "\n"});
    script.Recv().Parts({"+OK 9 bytes\r\nSubject: b\r\n\r\n", ".\r\n"});
    script.Recv().Send("+OK bye\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Keep, kPOP3LoginAPOP);
    ASSERT_TRUE(RunPOP3Client(f.client));

    ASSERT_EQ(f.manager.fetched.size(), 2u);
    EXPECT_EQ(f.manager.fetched[0].uid, "uid-one");
    EXPECT_EQ(f.manager.fetched[0].content, "Subject: a\r\n\r\n.x\r\n.\r\nlast\r\n");
    EXPECT_EQ(f.manager.fetched[1].content, "Subject: b\r\n\r\n");
    EXPECT_EQ(f.manager.jobErrors, 0);

    // The APOP digest over the timestamp the greeting held, brackets included.
    const std::string material = "<1896.697170952@dbc.mtview.ca.us>pw";
    char* digest = nullptr;
    ASSERT_EQ(MD5HexDigest(static_cast<int32_t>(material.size()), material.data(), &digest), 0);
    const std::vector<std::string> expected = {
        "STLS", std::string("APOP alice ") + digest, "UIDL", "RETR 1", "RETR 2", "QUIT"};
    std::free(digest);
    EXPECT_EQ(f.Lines(), expected);
}

TEST(POP3Scripted, AGreetingRefusedEndsWithoutQUIT)
{
    ScriptedFixture f;
    // After its script the server reads what comes until the client closes.
    Script script;
    script.Send("-ERR too busy\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Keep);
    ASSERT_TRUE(RunPOP3Client(f.client));
    f.SendAfterTheSession("after the session\r\n");
    EXPECT_EQ(f.Lines(), std::vector<std::string>{"after the session"});
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3CommandRefused});
    EXPECT_EQ(f.manager.errorTexts, std::vector<std::string>{"too busy"});
}

TEST(POP3Scripted, AFirstRETRLineNeitherOKNorERREndsTheSessionAndTheMessageIsFetchedNextTime)
{
    ScriptedFixture f;
    Script script = Login();
    script.Recv().Send("+OK\r\n1 u1\r\n2 u2\r\n.\r\n");
    script.Recv().Send("+OK 5 octets\r\nfirst\r\n.\r\n");
    script.Recv().Send("* garbage that is no status\r\nmore\r\n.\r\n");
    script.Recv();
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Keep);
    ASSERT_TRUE(RunPOP3Client(f.client));
    ASSERT_EQ(f.manager.fetched.size(), 1u);
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3ProtocolFailure});
    // What was fetched stays known; the other is not.
    EXPECT_GT(f.manager.cache.Find("u1"), 0);
    EXPECT_EQ(f.manager.cache.Find("u2"), -1);
}

TEST(POP3Scripted, RefusalsOfDELEAndRETRLetTheSessionGoOn)
{
    ScriptedFixture f;
    Script script = Login();
    script.Recv().Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n");
    script.Recv().Send("+OK\r\none\r\n.\r\n").Recv().Send("-ERR cannot delete\r\n");
    script.Recv().Send("-ERR no such message\r\n");
    script.Recv().Send("+OK\r\nthree\r\n.\r\n").Recv().Send("+OK deleted\r\n");
    script.Recv().Send("+OK bye\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Delete);
    ASSERT_TRUE(RunPOP3Client(f.client));
    const std::vector<std::string> expected = {"STLS", "USER alice", "PASS pw", "UIDL",   "RETR 1",
                                               "DELE 1", "RETR 2",     "RETR 3",  "DELE 3", "QUIT"};
    EXPECT_EQ(f.Lines(), expected);
    ASSERT_EQ(f.manager.fetched.size(), 2u);
    EXPECT_EQ(f.manager.errorCodes, (std::vector<int>{kPOP3CommandRefused, kPOP3CommandRefused}));
    // Each refusal stays on its operation, in operation order.
    ASSERT_EQ(f.manager.lastErrors.size(), 2u);
    EXPECT_EQ(f.manager.lastErrors[0].verb, kPOP3Retr);
    EXPECT_EQ(f.manager.lastErrors[0].errorText, "no such message");
    EXPECT_EQ(f.manager.lastErrors[1].verb, kPOP3Dele);
    EXPECT_EQ(f.manager.lastErrors[1].errorText, "cannot delete");
    EXPECT_EQ(f.manager.lastErrors[1].error, kPOP3CommandRefused);
    // The message whose DELE was refused stays known; the deleted one goes.
    EXPECT_NE(TempFolder::ReadPath(f.manager.cache.UIDPath()).find("u1:"), std::string::npos);
    EXPECT_EQ(TempFolder::ReadPath(f.manager.cache.UIDPath()).find("u3:"), std::string::npos);
}

TEST(POP3Scripted, RepliesPastTheBoundsFailTheCheck)
{
    struct Case {
        const char* name;
        Script script;
        int32_t maxReplyLine;
        int32_t maxListing;
    };
    std::string listing = "+OK\r\n";
    for (int i = 1; i <= 50; ++i)
        listing += std::to_string(i) + " uid-" + std::to_string(i) + "\r\n";
    listing += ".\r\n";
    std::vector<Case> cases;
    // After its script the server holds the connection, reading, until the
    // client closes it.
    cases.push_back({"greeting", Script().Send("+OK " + std::string(300, 'g') + "\r\n"), 200, 1 << 20});
    cases.push_back({"greeting without end", Script().Send("+OK " + std::string(300, 'g')), 200, 1 << 20});
    cases.push_back({"listing", Login().Recv().Send(listing).Recv(), 200, 300});
    cases.push_back({"RETR line", Login().Recv().Send("+OK\r\n1 u1\r\n.\r\n").Recv().Send("+OK " +
                                                                                          std::string(300, 'r')),
                     200, 1 << 20});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFixture f;
        f.client.maxReplyLine = c.maxReplyLine;
        f.client.maxListing = c.maxListing;
        ASSERT_TRUE(f.Start(c.script)) << f.error;
        f.Add(kPOP3Keep);
        ASSERT_TRUE(RunPOP3Client(f.client, 10000));
        EXPECT_TRUE(f.manager.fetched.empty());
        EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3ReplyTooLong});
    }
}

TEST(POP3Scripted, AnEndlessMessageStopsAtTheLargestMessageSizeAndStaysOnTheServer)
{
    ScriptedFixture f;
    f.client.maxMessage = 64 << 10;
    Script script = Login();
    script.Recv().Send("+OK\r\n1 u1\r\n.\r\n");
    script.Recv().Send("+OK\r\nSubject: endless\r\n\r\n").Endless(std::string(1000, 'x') + "\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Delete);
    ASSERT_TRUE(RunPOP3Client(f.client, 20000));
    EXPECT_TRUE(f.manager.fetched.empty());
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3MessageTooLarge});
    // Neither DELE nor a half message: the file written so far is dropped.
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"STLS", "USER alice", "PASS pw", "UIDL", "RETR 1"}));
    ASSERT_EQ(f.manager.files.size(), 1u);
    EXPECT_EQ(f.manager.discarded, std::vector<std::string>{f.manager.files.begin()->first});
    // The bound is seen after a read: at most what one read took past it
    // (the socket's buffer, a few MB), never the endless stream. How much
    // that is depends on the machine's pace, so only the order of it is
    // checked.
    EXPECT_LT(f.manager.files.begin()->second.size(), size_t{32} << 20);
    EXPECT_EQ(f.manager.cache.Find("u1"), -1);
}

// A long listing's room goes back when the session ends: an idle
// connection keeps no receive buffer of its size.
TEST(POP3Scripted, TheRoomOfALongListingGoesBackAfterTheSession)
{
    ScriptedFixture f;
    std::string listing = "+OK\r\n";
    for (int i = 1; i <= 20000; ++i)
        listing += std::to_string(i) + " uid-of-a-listing-line-" + std::to_string(i) + "\r\n";
    listing += ".\r\n";
    Script script = Login();
    script.Recv().Send(listing).Recv().Send("+OK bye\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.Add(kPOP3Keep);
    f.manager.messageAnswer = 0;
    // Known already: nothing is fetched, the session ends after the listing.
    f.manager.afterCompare = [](CEmlUIDList* listed, CEmlUIDList*) { listed->Clear(); };
    ASSERT_TRUE(RunPOP3Client(f.client));
    EXPECT_EQ(f.Lines(), (std::vector<std::string>{"STLS", "USER alice", "PASS pw", "UIDL", "QUIT"}));
    ASSERT_GT(f.client.connections.count, 0);
    for (int32_t i = 0; i < f.client.connections.count; ++i)
        EXPECT_LT(f.client.connections.GetAt(i)->receive.capacity, 64 << 10) << i;
}

TEST(POP3Client, BoundsComeFromTheSectionWithSafeFloors)
{
    CXMLDocument descriptor;
    ASSERT_EQ(ParsePackedDescriptor(descriptor), "");
    struct Case {
        const char* text;
        int32_t replyLine;
        int32_t listing;
        int64_t message;
    };
    for (const Case& c : std::vector<Case>{
             {"[POP3Reader]\n", 8192, 64 << 20, int64_t{256} << 20},
             {"[POP3Reader]\nMaxReplyLine=2000\nMaxUIDLListing=10\n[SMTPServer]\nMaxMessageSize=100\n", 2000,
              10 << 10, 100 << 10},
             {"[POP3Reader]\nMaxReplyLine=100\nMaxUIDLListing=0\n[SMTPServer]\nMaxMessageSize=0\n", 512, 1 << 10,
              1 << 10}}) {
        CConfig config;
        ASSERT_EQ(config.LoadText(c.text), 0);
        CPOP3Client client;
        client.ConfigureBounds(config, descriptor.root);
        EXPECT_EQ(client.maxReplyLine, c.replyLine) << c.text;
        EXPECT_EQ(client.maxListing, c.listing) << c.text;
        EXPECT_EQ(client.maxMessage, c.message) << c.text;
    }
}

TEST(POP3Scripted, ASilentServerTimesOutAsMinusFour)
{
    ScriptedFixture f;
    Script script;
    script.Send("+OK ready\r\n").Recv().Send("-ERR no\r\n").Recv().Sleep(6);
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.client.SetTimeout(1);
    f.Add(kPOP3Keep);
    ASSERT_TRUE(RunPOP3Client(f.client, 15000));
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{-4});
    EXPECT_EQ(f.manager.errorTexts, std::vector<std::string>{"Timeout"});
}

TEST(POP3Scripted, AMessageTrickledPastTheDurationEndsTheSessionAsATimeOut)
{
    ScriptedFixture f;
    Script script = Login();
    script.Recv().Send("+OK 1 message\r\n1 uid-slow\r\n.\r\n");
    // A line every 0.15 s for 6 s: every state makes progress well within
    // its time-out, the whole outlasts the duration.
    std::vector<std::string> lines = {"+OK 4000 octets\r\n"};
    for (int i = 0; i < 40; ++i)
        lines.push_back("Line " + std::to_string(i) + " of a slow message\r\n");
    lines.push_back(".\r\n");
    script.Recv().Parts(lines).Recv().Send("+OK bye\r\n");
    ASSERT_TRUE(f.Start(script)) << f.error;
    f.client.SetTimeout(60);
    f.client.SetDuration(2);
    f.client.AdjustConnections();
    f.Add(kPOP3Keep);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunPOP3Client(f.client, 15000));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(f.manager.fetched.empty());
    EXPECT_EQ(f.manager.errorCodes, std::vector<int>{-4});
    EXPECT_EQ(f.manager.errorTexts, std::vector<std::string>{"Timeout"});
}

// A local address that is not loopback (the kernel still carries the
// connection over lo, but the peer is not 127/8); empty when there is none.
std::string NonLoopbackAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (ifaddrs* one = list; one && found.empty(); one = one->ifa_next) {
        if (!one->ifa_addr || one->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(one->ifa_addr);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            found = text;
    }
    freeifaddrs(list);
    return found;
}

TEST(POP3Scripted, OffLoopbackWithoutSTLSThePasswordIsSentOnlyWhenTheAccountAllows)
{
    const std::string address = NonLoopbackAddress();
    if (address.empty())
        GTEST_SKIP() << "no address off loopback here";
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        ScriptedFixture f;
        Script script = Login();
        script.Recv().Send("+OK\r\n.\r\n").Recv().Send("+OK bye\r\n");
        ASSERT_TRUE(f.Start(script, address)) << f.error;
        CPOP3Job* job = f.Add(kPOP3Keep);
        job->allowClearLogin = allow;
        ASSERT_TRUE(RunPOP3Client(f.client));
        if (allow) {
            EXPECT_EQ(f.Lines(), (std::vector<std::string>{"STLS", "USER alice", "PASS pw", "UIDL", "QUIT"}));
            EXPECT_TRUE(f.manager.errorCodes.empty());
        } else {
            EXPECT_EQ(f.Lines(), (std::vector<std::string>{"STLS", "QUIT"}));
            EXPECT_EQ(f.manager.errorCodes, std::vector<int>{kPOP3ClearLoginRefused});
        }
    }
}

TEST(POP3Reply, StatusLinesSizesTimestampsAndListings)
{
    struct StatusCase {
        const char* data;
        POP3Status::Kind kind;
        const char* text;
    };
    for (const StatusCase& c : std::vector<StatusCase>{
             {"+OK 120 octets\r\nrest", POP3Status::kOk, "120 octets"},
             {"-ERR no such message\r\n", POP3Status::kErr, "no such message"},
                                                       {"+OK\r\n", POP3Status::kOk, ""},
                                                       {"-ERR\r\n", POP3Status::kErr, ""},
                                                       {"+OKAY\r\n", POP3Status::kOk, "Y"},
                                                       {"* 1 EXISTS\r\n", POP3Status::kOther, "* 1 EXISTS"},
                                                       {"+OK no end yet", POP3Status::kIncomplete, ""},
                                                       {"+OK bare LF\n", POP3Status::kIncomplete, ""}}) {
        const POP3Status status = ReadPOP3Status(c.data);
        EXPECT_EQ(status.kind, c.kind) << c.data;
        EXPECT_EQ(std::string(status.text), c.text) << c.data;
    }
    struct SizeCase {
        const char* text;
        int64_t size;
    };
    for (const SizeCase& c : std::vector<SizeCase>{{"120 octets", 120},
                                                   {"  120   OCTETS follow", 120},
                                                   {"120 bytes", -1},
                                                   {"120 byte(s)", 120},
                                                   {"120 Byte(S)", 120},
                                                   {"120", -1},
                                                   {"octets", -1},
                                                   {"99999999999999999999999 octets", -1},
                                                   {"message follows", -1}}) {
        EXPECT_EQ(POP3AnnouncedSize(c.text), c.size) << c.text;
    }
    EXPECT_EQ(POP3APOPTimestamp("POP3 server ready <1896.697170952@dbc.mtview.ca.us>"),
              "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(POP3APOPTimestamp("ready <a> and <b> too"), "<a> and <b>");
    EXPECT_EQ(POP3APOPTimestamp("no stamp > here <"), "");
    EXPECT_EQ(POP3ListingLines("+OK\r\n.\r\n"), std::vector<std::string>{});
    EXPECT_EQ(POP3ListingLines("+OK 2\r\n1 a\r\n2 b.c\r\n.\r\n"), (std::vector<std::string>{"1 a", "2 b.c"}));
    // Bounded: one line past the bound says that more follow.
    EXPECT_EQ(POP3ListingLines("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n", 2),
              (std::vector<std::string>{"1 a", "2 b", "3 c"}));
    EXPECT_EQ(POP3ListingLines("+OK\r\n1 a\r\n2 b\r\n.\r\n", 2), (std::vector<std::string>{"1 a", "2 b"}));
    EXPECT_EQ(FindPOP3ListingEnd("+OK\r\n.\r\n", 0), 8u);
    EXPECT_EQ(FindPOP3ListingEnd("+OK\r\n1 a\r\n.", 0), std::string::npos);
}

}  // namespace
